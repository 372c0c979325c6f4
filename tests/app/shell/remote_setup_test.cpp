/*
 * Checks the ssh command that starts a set-up on another computer and the shell script that it
 * carries. The script holds the token and the account words, and the command holds the whole
 * script as its last argument.
 */
#include "app/shell/remote_setup.h"

#include <gmock/gmock.h>

#include "base/text.h"

namespace pelko::shell {
namespace {

constexpr std::string_view token = "00112233445566778899aabbccddeeff";
constexpr std::string_view words = "amber brook cedar delta ember frost";

TEST(RemoteSetup, RunsTheScriptThroughSshWithNothingForwardedOrShared) {
    const Command command = remote_setup_command("/usr/bin/ssh", "me@desk.local", token, words);
    EXPECT_EQ(command.program, "/usr/bin/ssh");
    // The last three arguments are "--", the host and the remote command; what comes before them
    // is options.
    const std::vector<std::string> options(command.arguments.begin(), command.arguments.end() - 3);
    EXPECT_THAT(
        options,
        testing::ElementsAre(
            "-tt", "-oBatchMode=yes", "-oStrictHostKeyChecking=yes", "-oClearAllForwardings=yes",
            "-oForwardAgent=no", "-oForwardX11=no", "-oPermitLocalCommand=no", "-oControlPath=none",
            "-oControlMaster=no", "-oControlPersist=no", "-oUpdateHostKeys=no",
            "-oConnectTimeout=15", "-oConnectionAttempts=1", "-oServerAliveInterval=15",
            "-oServerAliveCountMax=3", "-oEscapeChar=none", "-oRemoteCommand=none"));
    EXPECT_EQ(command.arguments.end()[-3], "--");
    EXPECT_EQ(command.arguments.end()[-2], "me@desk.local");
    // ssh hands this text to the user's login shell, so the script is quoted to reach /bin/sh
    // unchanged.
    EXPECT_EQ(command.arguments.back(),
              "/bin/sh -c " + text::shell_quoted(remote_setup_script(token, words)));
    EXPECT_EQ(command.environment.at("TERM"), "xterm-256color");
    EXPECT_EQ(command.input, Stdio::Pipe);
    EXPECT_EQ(command.output, Stdio::Pipe);
    EXPECT_EQ(command.errors, Stdio::Pipe);
}

TEST(RemoteSetup, ScriptSetsTheGuidedSetUpAndEndsWithTheInstaller) {
    const std::string script = remote_setup_script(token, words);
    // The terminal's echo goes off before anything else runs, as it would otherwise mix the
    // replies into the output.
    EXPECT_THAT(script, testing::StartsWith(
                            fmt::format("set -eu\nexport PELKO_GUIDED_SETUP=1 PELKO_UI_TOKEN='{}' "
                                        "PELKO_EXPECT_ACCOUNT='{}'\nexport TERM=xterm-256color\n"
                                        "/bin/stty -echo -echonl || exit 1\n",
                                        token, words)));
    EXPECT_THAT(script, testing::EndsWith(std::string(installer_script())));
    // Doubled braces come out of fmt as single ones, so the line reads PELKO_UI, the token and a
    // JSON object.
    EXPECT_THAT(script, testing::HasSubstr(fmt::format(
                            R"(PELKO_UI:{}:{{"kind":"progress","label":"Linux computer connected. )"
                            R"(Installing and verifying Pelko…"}})",
                            token)));
}

}  // namespace
}  // namespace pelko::shell
