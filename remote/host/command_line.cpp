#include "remote/host/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <ranges>

#include "base/log.h"
#include "remote/host/subcommand.h"

namespace pelko::host {
namespace {

constexpr std::string_view program_name = "pelko --host-cli";

struct Declared {
    const CLI::App* command;
    RunSubcommand run;
};

std::vector<Declared> declare_subcommands(CLI::App& app) {
    std::vector<Declared> declared;
    for (const Subcommand& subcommand : subcommands()) {
        CLI::App* command =
            app.add_subcommand(std::string(subcommand.name), std::string(subcommand.summary));
        if (subcommand.hidden) command->group("");
        declared.push_back({command, subcommand.declare(*command)});
    }
    return declared;
}

/// The arguments without a first `--host-cli`. The launcher of an older installer adds it to every
/// command, also to one that names it as the texts do, and an update leaves that launcher in place:
/// the installed copy's installer writes it.
std::vector<std::string> without_mode(const std::vector<std::string>& arguments) {
    const bool named = !arguments.empty() && arguments.front() == "--host-cli";
    return {arguments.begin() + (named ? 1 : 0), arguments.end()};
}

}  // namespace

Result<void> host_cli_main(const std::vector<std::string>& arguments, Console console) {
    CLI::App app("Pelko without its window: the host that keeps agents within reach of your phone.",
                 std::string(program_name));
    app.require_subcommand(1);
    const auto declared = declare_subcommands(app);
    try {
        // CLI11 takes the arguments from the back.
        const auto given = without_mode(arguments);
        app.parse(std::vector(given.rbegin(), given.rend()));
    } catch (const CLI::CallForHelp&) {
        console.output << app.help() << std::flush;
        return {};
    } catch (const CLI::ParseError& error) {
        return fail("{}. See {} --help.", error.what(), program_name);
    }
    const auto chosen =
        std::ranges::find_if(declared, [](const Declared& each) { return each.command->parsed(); });
    Invocation invocation{.config = TRY(core_config_from_env()), .console = console};
    return chosen->run(invocation);
}

int run_host_cli(const std::vector<std::string>& arguments) {
    const auto outcome = host_cli_main(arguments, {std::cin, std::cout, std::cerr});
    std::cout << std::flush;
    if (outcome) return EXIT_SUCCESS;
    log_line("Pelko: {}", outcome.error());
    return EXIT_FAILURE;
}

}  // namespace pelko::host
