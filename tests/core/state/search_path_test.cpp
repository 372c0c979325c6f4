#include "core/state/search_path.h"

#include <gmock/gmock.h>

#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

class LoginShell : public testing::Test {
protected:
    /// A shell that runs `start_up` as its start-up file, and then the command that it was given.
    Path shell_with(std::string_view start_up) {
        return home.write_script("shell", fmt::format("{}\neval \"$2\"", start_up));
    }

    Scratch home;
};

TEST(SearchPath, ListsKeepEachAbsoluteFolderOnce) {
    EXPECT_EQ(merge_path_lists("/a:/b:relative::/a", "/b:/c"), "/a:/b:/c");
    EXPECT_EQ(merge_path_lists(""), "");
}

TEST_F(LoginShell, ItsPathIsFoundAmongWhateverItPrints) {
    const Path shell = shell_with("echo Welcome; PATH=/tools/$PELKO_INTERNAL; /bin/sleep 600 &");
    EXPECT_EQ(probe_login_shell_path(shell, 30s), "/tools/1");
}

TEST_F(LoginShell, OneThatDoesNotTellIsGivenUpOn) {
    for (const char* start_up : {"exit", "PATH=", "PATH='/a\n/b'", "exec yes",
                                 "printf __PELKO_SHELL_PATH_START__/a; exit"}) {
        EXPECT_EQ(probe_login_shell_path(shell_with(start_up), 30s), std::nullopt) << start_up;
    }
    EXPECT_EQ(probe_login_shell_path(shell_with("sleep 600"), 20ms), std::nullopt);
    EXPECT_EQ(probe_login_shell_path(home / "missing", 30s), std::nullopt);
}

TEST_F(LoginShell, TheUsualFoldersServeUntilALaterAttemptSucceeds) {
    const Path installed = home.make_folder(".bun/bin");
    const CoreConfig config{
        .user_home = home.path(),
        .shell = shell_with(R"([ -e "$0.ran" ] || { : > "$0.ran"; exit; }; PATH=/tools:/own)"),
        .process_path = "/own:/other"};
    SearchPath path(config);
    ASSERT_TRUE(path.expect_probe());
    EXPECT_TRUE(path.is_pending());
    EXPECT_THAT(path.now(), testing::StartsWith("/own:/other:"));
    EXPECT_THAT(path.now(), testing::EndsWith(installed.string()));

    const Duration limits[] = {30s, 30s};
    EXPECT_TRUE(path.probe(limits));
    EXPECT_FALSE(path.is_pending());
    EXPECT_EQ(path.once_settled(), "/tools:/own:/other");
}

TEST(SearchPath, AConfiguredOneNeedsNoShell) {
    const CoreConfig config{.shell_path = "/x:/x:/y", .process_path = "/own"};
    SearchPath path(config);
    EXPECT_FALSE(path.expect_probe());
    EXPECT_EQ(path.once_settled(), "/x:/y");
}

}  // namespace
}  // namespace pelko::test
