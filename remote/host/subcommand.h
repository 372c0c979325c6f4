#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string_view>

#include "core/state/config.h"
#include "remote/host/command_line.h"

namespace CLI {
class App;
}

namespace pelko::host {

/// What a subcommand is given once its arguments are read.
struct Invocation {
    /// From the environment, as the desktop application reads it.
    CoreConfig config;
    Console console;
};

using RunSubcommand = std::function<Result<void>(Invocation& invocation)>;

/// One subcommand of the host's command line. Adding one takes a file of its own in `commands/`
/// that makes its `Subcommand`, and its line in the table of `subcommands.cpp`.
struct Subcommand {
    std::string_view name;
    std::string_view summary;
    /// Left out of the help, for what programs run rather than people.
    bool hidden = false;
    /// Declares the options and arguments on `command`, and gives what runs the subcommand. The
    /// options are read into variables that the runner owns.
    std::function<RunSubcommand(CLI::App& command)> declare;
};

/// The `declare` of a subcommand that takes no options.
inline std::function<RunSubcommand(CLI::App&)> without_options(RunSubcommand run) {
    return [run = std::move(run)](CLI::App&) { return run; };
}

/// A subcommand's run that prints one line.
inline RunSubcommand print_line(std::string_view line) {
    return [line](Invocation& invocation) -> Result<void> {
        invocation.console.output << line << '\n';
        return {};
    };
}

/// Every subcommand, in the order of the help.
std::span<const Subcommand> subcommands();

}  // namespace pelko::host
