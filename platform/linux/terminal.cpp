#include "platform/terminal.h"

#include "base/process.h"
#include "base/runtime.h"

namespace pelko::platform {
namespace {

struct Terminal {
    std::string_view program;
    /// Stands before the command to run.
    std::string_view option;
};

/// The first two start whichever the user or the distribution has chosen.
constexpr Terminal terminals[] = {
    {"xdg-terminal-exec", ""},
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"kgx", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"alacritty", "-e"},
    {"kitty", ""},
    {"foot", ""},
    {"xterm", "-e"},
};

std::optional<Command> terminal_command(const Path& script, std::string_view search_path) {
    for (const auto& [name, option] : terminals) {
        const auto program = find_program(name, search_path);
        if (!program) continue;
        Command command{.program = *program, .arguments = {script}};
        if (!option.empty()) command.arguments.emplace(command.arguments.begin(), option);
        return command;
    }
    return std::nullopt;
}

}  // namespace

Result<void> run_in_terminal(const Path& script, std::string_view search_path) {
    const auto command = run_blocking([&] { return terminal_command(script, search_path); });
    if (!command) return fail("no terminal application was found");
    return launch_program(*command);
}

}  // namespace pelko::platform
