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

}  // namespace

Result<void> host_cli_main(const std::vector<std::string>& arguments, Console console) {
    CLI::App app("Pelko without its window: the host that keeps agents within reach of your phone.",
                 std::string(program_name));
    app.require_subcommand(1);
    const auto declared = declare_subcommands(app);
    try {
        // CLI11 takes the arguments from the back.
        app.parse(std::vector(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::CallForHelp&) {
        console.output << app.help() << std::flush;
        return {};
    } catch (const CLI::ParseError& error) {
        return fail("{}. See {} --help.", error.what(), program_name);
    }
    const auto chosen =
        std::ranges::find_if(declared, [](const Declared& each) { return each.command->parsed(); });
    Invocation invocation{.config = core_config_from_env(), .console = console};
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
