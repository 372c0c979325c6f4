#include "platform/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/environment.h"
#include "base/utility.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::platform {
namespace {

TEST(Opener, PassesTheTargetAsOneWordAndNeverAsAnOption) {
    const test::Scratch bin;
    bin.write_script("xdg-open", fmt::format(R"(echo "$#: $1" >> {})", bin / "opened"));
    const auto search_path = environment_variable("PATH").value_or("");
    const Finally restore([&] { ::setenv("PATH", search_path.c_str(), true); });
    ::setenv("PATH", bin.path().c_str(), true);

    EXPECT_FALSE(open_with_desktop("--manual"));
    test::must(open_with_desktop("/tmp/a b; c"));
    EXPECT_TRUE(test::eventually([&] { return bin.read("opened") == "1: /tmp/a b; c\n"; }));
}

}  // namespace
}  // namespace pelko::platform
