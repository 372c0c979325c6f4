/*
 * Checks how the folders to search for programs are put together from the configuration, the
 * process's own path and a login shell's answer. Small scripts stand in for the shell, and each
 * probe runs one under a time limit. SearchPath serves provisional folders until a probe succeeds.
 */
#include "core/state/search_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "base/descriptor.h"

#include "tests/support/scratch.h"

namespace pelko::test {
namespace {

class LoginShell : public testing::Test {
protected:
    /// A shell that runs `start_up` as its start-up file, and then the command that it was given.
    Path shell_with(std::string_view start_up) {
        // The command is the second argument. Start-up text that exits or never ends keeps `eval`
        // from being reached.
        return home.write_script("shell", fmt::format("{}\neval \"$2\"", start_up));
    }

    Scratch home;
};

TEST(SearchPath, ListsKeepEachAbsoluteFolderOnce) {
    // The relative and blank entries are dropped, and a repeated folder keeps its first place.
    EXPECT_EQ(merge_path_lists("/a:/b:relative::/a", "/b:/c"), "/a:/b:/c");
    EXPECT_EQ(merge_path_lists(""), "");
}

TEST_F(LoginShell, ItsPathIsFoundAmongWhateverItPrints) {
    // The expected /tools/1 shows that the probe sets PELKO_INTERNAL to 1. The sleep holds the
    // inherited output open, so the probe cannot wait for that output to end.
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

/// An interactive zsh takes the terminal that it can find, and stops while it waits for it.
TEST_F(LoginShell, ZshFromATerminalAnswersAsAnyOther) {
    const auto zsh = find_program("zsh", "/usr/local/bin:/usr/bin:/bin");
    if (!zsh) GTEST_SKIP() << "needs zsh";
    home.write(".zshrc", "echo Welcome\nPATH=/from/zsh\n");
    const Descriptor terminal(posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(terminal && grantpt(terminal.get()) == 0 && unlockpt(terminal.get()) == 0);
    const std::string terminal_name = ptsname(terminal.get());

    // The probe runs in a child of the test that leads a session with that terminal as its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit codes tell the failures apart: 2 for no session, 3 for no terminal, 1 for a wrong path.
    EXPECT_EXIT(
        {
            if (setsid() < 0) std::_Exit(2);
            const Descriptor own_terminal(open(terminal_name.c_str(), O_RDWR));
            if (!own_terminal || !isatty(own_terminal.get())) std::_Exit(3);
            setenv("ZDOTDIR", home.path().c_str(), 1);
            std::_Exit(probe_login_shell_path(*zsh, 10s) == "/from/zsh" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(LoginShell, TheUsualFoldersServeUntilALaterAttemptSucceeds) {
    const Path installed = home.make_folder(".bun/bin");
    // The first run leaves a marker file beside the script and exits without an answer; the second
    // finds the marker and sets PATH. That is why the probe below gets two limits.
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
    // The shell's folders come first, then /other from the process path. The provisional .bun/bin
    // is gone.
    EXPECT_EQ(path.once_settled(), "/tools:/own:/other");
}

TEST(SearchPath, AConfiguredOneNeedsNoShell) {
    for (const auto& [configured, given] :
         {std::pair<std::string, std::string>{"/x:/x:/y", "/x:/y"}, {"", ""}}) {
        const CoreConfig config{.shell_path = configured, .process_path = "/own"};
        SearchPath path(config);
        EXPECT_FALSE(path.expect_probe()) << configured;
        EXPECT_EQ(path.once_settled(), given) << configured;
    }
}

}  // namespace
}  // namespace pelko::test
