/*
 * Checks that a full path in HOME is taken as it stands, that an unset HOME falls back to the user
 * database, and that an empty or relative one is refused.
 */
#include "base/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "tests/support/results.h"

namespace pelko {
namespace {

using test::error_of;
using test::must;

Path listed_home() {
    const passwd* user = ::getpwuid(::geteuid());
    return user && user->pw_dir ? Path(user->pw_dir) : Path();
}

TEST(HomeFolder, IsHomeAsGivenOrTheUserDatabasesAndNeverTheRootOrTheWorkingFolder) {
    EXPECT_EQ(must(home_folder("/home/a")), "/home/a");
    // A lone 0xFF byte is not valid UTF-8, yet the path comes back unchanged.
    EXPECT_EQ(must(home_folder("/home/\xff")), "/home/\xff");
    EXPECT_EQ(must(home_folder(std::nullopt)), listed_home());
    EXPECT_EQ(error_of(home_folder("")),
              "HOME is set but empty. Set HOME to your home folder and start Pelko again.");
    for (const char* relative : {".", "home/a", "~"}) {
        EXPECT_EQ(error_of(home_folder(relative)),
                  fmt::format("HOME is set to {}, which is not a full path from the root folder. "
                              "Set HOME to your home folder and start Pelko again.",
                              relative));
    }
}

// HOME belongs to the whole process, so its earlier state, set or unset, is saved and put back for
// the tests that run after this one.
TEST(HomeFolder, OfThisProcessFollowsItsHome) {
    const auto before = environment_variable("HOME");
    const auto restore = [&] {
        if (before) {
            ::setenv("HOME", before->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    };
    ::unsetenv("HOME");
    EXPECT_EQ(must(home_folder()), listed_home());
    ::setenv("HOME", "relative", 1);
    EXPECT_FALSE(home_folder());
    restore();
}

}  // namespace
}  // namespace pelko
