#include "platform/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/environment.h"
#include "base/text.h"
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

TEST(Opener, LeavesNoFinishedOpenerBehind) {
    const test::Scratch bin;
    bin.write_script("xdg-open", fmt::format("echo $$ > {}", bin / "pid"));
    const auto search_path = environment_variable("PATH").value_or("");
    const Finally restore([&] { ::setenv("PATH", search_path.c_str(), true); });
    ::setenv("PATH", bin.path().c_str(), true);

    test::must(open_with_desktop("https://example.com/"));
    ASSERT_TRUE(test::eventually([&] { return bin.read("pid").ends_with('\n'); }));
    // A child that has ended but was never waited for keeps its entry here.
    const auto entry = Path("/proc") / text::trim(bin.read("pid"));
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(entry); }));
}

}  // namespace
}  // namespace pelko::platform
