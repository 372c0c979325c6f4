/*
 * Builds the shell script that sets up another Linux computer and the ssh command that carries it
 * there. The script puts variables and checks ahead of the installer's text, so a computer that
 * does not fit is refused before the installer runs. The command quotes that script as a single
 * argument for the remote shell.
 */
#include "app/shell/remote_setup.h"

#include "base/text.h"
#include "remote/wire/setup_lines.h"

namespace pelko::shell {
namespace {

constexpr std::string_view installer_text =
#include "app/shell/pelko-install.sh.inc"
    ;

// The doubled t forces a remote terminal although our input is a pipe. With the two alive
// settings, a silent connection is dropped after about 3 times 15 = 45 seconds.
const std::vector<std::string> ssh_options = {
    "-tt",
    "-oBatchMode=yes",
    "-oStrictHostKeyChecking=yes",
    "-oClearAllForwardings=yes",
    "-oForwardAgent=no",
    "-oForwardX11=no",
    "-oPermitLocalCommand=no",
    "-oControlPath=none",
    "-oControlMaster=no",
    "-oControlPersist=no",
    "-oUpdateHostKeys=no",
    "-oConnectTimeout=15",
    "-oConnectionAttempts=1",
    "-oServerAliveInterval=15",
    "-oServerAliveCountMax=3",
    "-oEscapeChar=none",
    "-oRemoteCommand=none",
};

/// The processor that this build runs on, as `uname -m` names it; a release is for one of them.
constexpr std::string_view machine =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
#error "Pelko's releases are built for x86_64 and aarch64."
#endif

}  // namespace

std::string_view installer_script() {
    return installer_text;
}

std::string remote_setup_script(std::string_view token, std::string_view account_words,
                                std::string_view installer) {
    const json::Object progress{
        {"kind", "progress"},
        {"label", "Linux computer connected. Installing and verifying Pelko…"}};
    // Holds for the installer as well, since its text is appended to this same script.
    std::string script = "set -eu\n";
    script += fmt::format("export PELKO_GUIDED_SETUP=1 PELKO_UI_TOKEN={} PELKO_EXPECT_ACCOUNT={}\n",
                          text::shell_quoted(token), text::shell_quoted(account_words));
    script += "export TERM=xterm-256color\n";
    // Comes before any output, for the terminal would otherwise echo what is written to its input
    // back among the replies.
    script += "/bin/stty -echo -echonl || exit 1\n";
    script += fmt::format(
        "if [ \"$(/bin/uname -s)\" != Linux ] || [ \"$(/bin/uname -m)\" != {} ]; then\n"
        "  echo 'Pelko: Choose a computer running Linux on {}.' >&2; exit 1\n"
        "fi\n",
        machine, machine);
    // The host runs as a service of the user's own service manager, where the computer has one.
    script +=
        "if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ] &&\n"
        "   ! systemctl --user show-environment >/dev/null 2>&1; then\n"
        "  echo 'Pelko: Sign in to this user on the other computer first. The screen can stay "
        "locked.' >&2; exit 1\n"
        "fi\n";
    // Sent only once the checks have passed. The line is an argument and not the format, so
    // percent signs in it stay as they are.
    script += fmt::format("printf '%s' {}\n",
                          text::shell_quoted(wire::setup_message_line(token, progress)));
    script += installer;
    return script;
}

Command remote_setup_command(const Path& ssh_program, std::string_view host, std::string_view token,
                             std::string_view account_words, std::string_view installer) {
    Command command{.program = ssh_program,
                    .arguments = ssh_options,
                    .environment = {{"TERM", "xterm-256color"}},
                    .input = Stdio::Pipe,
                    .output = Stdio::Pipe,
                    .errors = Stdio::Pipe};
    // The two dashes end ssh's options, so a host that begins with a dash is not read as one. On
    // the other side ssh hands the command to the user's login shell, so the script is quoted once
    // more: that shell passes it on as one word, and /bin/sh interprets it.
    command.arguments.insert(
        command.arguments.end(),
        {"--", std::string(host),
         "/bin/sh -c " + text::shell_quoted(remote_setup_script(token, account_words, installer))});
    return command;
}

}  // namespace pelko::shell
