/*
 * Gathers what the host is to serve and hands it to `finish_setup`. The data folder is secured
 * first; then a guided set-up found in the environment takes over the whole run, and otherwise the
 * installed agents are searched and `choose` settles the rest. Each of the two questions is asked
 * only where its option was not given, so a command line with both options runs without reading
 * any input here.
 */
#include <CLI/CLI.hpp>
#include <istream>
#include <ostream>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/service/data_folder.h"
#include "remote/host/guided_setup.h"
#include "remote/host/setup.h"

namespace pelko::host {
namespace {

// An unset optional means that the user is asked; a set one is taken as the answer.
struct SetupOptions {
    std::optional<std::string> agents;
    std::optional<std::string> project;
    bool no_watch = false;
};

// Keeps the order of first mention and drops blanks and repeats: "codex, ,claude,codex" gives
// codex, claude. One unknown name fails the whole list, while a list without names gives an empty
// vector and no error.
Result<std::vector<AgentKind>> parse_agents(std::string_view list) {
    std::vector<AgentKind> agents;
    for (const auto word : text::split(list, ",")) {
        const auto name = text::trim(word);
        if (name.empty()) continue;
        const auto agent = json::from_name<AgentKind>(name);
        if (!agent) return fail("Unknown agent {}: name claude, codex or antigravity.", name);
        if (!contains(agents, *agent)) agents.push_back(*agent);
    }
    return agents;
}

/// The typed answer, or the default for an empty line and the end of input.
std::string ask(Console& console, std::string_view question, std::string_view fallback) {
    console.output << fmt::format("{} [{}]: ", question, fallback) << std::flush;
    std::string line;
    // At the end of input nobody pressed Enter, so the line is ended here; `line` is then empty
    // and the fallback is returned.
    if (!std::getline(console.input, line)) console.output << '\n';
    const auto answer = text::trim(line);
    return std::string(answer.empty() ? fallback : answer);
}

// Joined with the same comma that `parse_agents` splits at, because this text is the default
// answer and is parsed like a typed one.
std::string agent_list(const std::vector<FoundProgram>& found) {
    std::vector<std::string_view> names;
    for (const auto& program : found) names.push_back(json::name_of(program.agent));
    return text::join(names, ",");
}

// Turns options and answers into choices, and fails on an unknown agent or on a project that is no
// folder. The agents are parsed before the project question, so a bad name ends the run early.
Result<SetupChoices> choose(Invocation& invocation, const SetupOptions& options,
                            const std::vector<FoundProgram>& found) {
    Console& console = invocation.console;
    for (const auto& [agent, program] : found) {
        console.output << fmt::format("Found {} at {}\n", json::name_of(agent), program);
    }
    SetupChoices choices{.watch = !options.no_watch};
    choices.agents = TRY(parse_agents(
        options.agents ? *options.agents
                       : ask(console, "Agents that this host serves, separated by commas",
                             agent_list(found))));
    const std::string project = options.project ? *options.project
                                                : ask(console, "Folder in which new chats begin",
                                                      invocation.config.user_home.string());
    // An agent that was not found stays among the choices: the user gets a notice, not an error.
    for (const AgentKind agent : choices.agents) {
        if (std::ranges::find(found, agent, &FoundProgram::agent) == found.end()) {
            console.output << fmt::format("{} was not found: the host looks for it on its PATH.\n",
                                          agent_name(agent));
        }
    }
    // A relative path counts from the current directory, and dots are resolved by text alone:
    // "work/../chats" entered in /home/me becomes /home/me/chats.
    const Path folder = std::filesystem::absolute(Path(project)).lexically_normal();
    if (!files::is_folder(folder)) return fail("{} is not a folder.", folder);
    choices.project = folder;
    return choices;
}

}  // namespace

Subcommand setup_command() {
    return {.name = "setup",
            .summary = "Choose what the host serves, and leave it running as your service",
            .declare = [](CLI::App& command) -> RunSubcommand {
                auto options = std::make_shared<SetupOptions>();
                command.add_option("--agents", options->agents,
                                   "The agents to serve: claude, codex, antigravity");
                command.add_option("--project", options->project,
                                   "The folder in which new chats begin");
                command.add_flag("--no-watch", options->no_watch,
                                 "Follow only the chats that the host starts");
                return [options](Invocation& invocation) -> Result<void> {
                    // Before the questions: the set-up would be refused once they are answered.
                    TRY(service::secure_data_folder(invocation.config.data_home));
                    // On this path the command's own options are not used, and no search for
                    // agents is made here.
                    if (const auto guided = TRY(guided_setup_from_environment())) {
                        return run_guided_setup(invocation, *guided);
                    }
                    const auto found = find_agent_programs(
                        invocation.config, invocation.config.process_path.value_or(""));
                    const auto choices = TRY(choose(invocation, *options, found));
                    return finish_setup(invocation, choices, found);
                };
            }};
}

}  // namespace pelko::host
