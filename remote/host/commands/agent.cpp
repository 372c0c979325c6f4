/*
 * Finds an agent's program, has the user sign in to it where needed, and enters it in the host's
 * configuration. set_up_agent runs the steps in that order and stops at the first that fails, so
 * an agent that is missing or not signed in is not added. The agent's own commands do the signing
 * in and tell whether it worked; sign_in_of supplies their arguments. Running it again for an
 * agent that is signed in skips to the configuration.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/process.h"
#include "base/utility.h"
#include "remote/host/host_config.h"
#include "remote/host/setup.h"

namespace pelko::host {
namespace {

constexpr auto status_patience = 15s;

struct AgentSignIn {
    std::vector<std::string> status;
    std::vector<std::string> sign_in;
    std::string_view install_advice;
};

AgentSignIn sign_in_of(AgentKind agent) {
    switch (agent) {
        case AgentKind::Claude:
            return {{"auth", "status"},
                    {"auth", "login"},
                    "Install Claude Code with 'npm install -g @anthropic-ai/claude-code'"};
        case AgentKind::Codex:
            return {{"login", "status"},
                    {"login"},
                    "Install Codex with 'npm install -g @openai/codex'"};
        case AgentKind::Antigravity:
            return {{"login", "--status"},
                    {"login", "--no-browser"},
                    "Install the Antigravity CLI (agy)"};
    }
    std::unreachable();
}

/// The agent's own program, which no hook of ours follows.
Command agent_command(const Path& program, std::vector<std::string> arguments, Stdio stdio) {
    // Pipe gives the child no input and a process group of its own. Inherit keeps it in our group,
    // because a terminal stops a background group that tries to read from it, and a sign-in may
    // have to read the user's answers.
    return {.program = program,
            .arguments = std::move(arguments),
            .environment = {{"PELKO_INTERNAL", "1"}},
            .input = stdio == Stdio::Inherit ? Stdio::Inherit : Stdio::Null,
            .output = stdio,
            .errors = stdio,
            .grouping = stdio == Stdio::Inherit ? Grouping::Ours : Grouping::OwnGroup};
}

bool is_signed_in(const Path& program, const AgentSignIn& steps) {
    const auto run = run_program(agent_command(program, steps.status, Stdio::Pipe),
                                 {.timeout = status_patience});
    // A program that could not be run counts as not signed in, the same as a failing exit status,
    // so both lead on to the sign-in.
    return run && run->status.succeeded();
}

/// Adds the agent to what the host serves, if the host was set up.
Result<bool> serve_agent(const Path& data_home, AgentKind agent, const Path& program) {
    if (!files::exists(host_config_path(data_home))) return false;
    HostConfig config = TRY(read_host_config(data_home)).config;
    // An unset agent list stays unset; an agent already in a set list is not added twice.
    if (config.agents && !contains(*config.agents, agent)) config.agents->push_back(agent);
    if (!config.programs) config.programs.emplace();
    // The path found now replaces one that was configured earlier.
    program_entry(*config.programs, agent) = program.string();
    TRY(write_host_config(data_home, config));
    return true;
}

Result<void> set_up_agent(Invocation& invocation, AgentKind agent) {
    std::ostream& out = invocation.console.output;
    const AgentSignIn steps = sign_in_of(agent);
    const auto found =
        find_agent_programs(invocation.config, invocation.config.process_path.value_or(""));
    const auto program = std::ranges::find(found, agent, &FoundProgram::agent);
    if (program == found.end()) {
        return fail("{} is not on this computer. {}, then run this again.", agent_name(agent),
                    steps.install_advice);
    }
    out << fmt::format("{} is at {}\n", agent_name(agent), program->program);
    if (is_signed_in(program->program, steps)) {
        out << fmt::format("{} is signed in.\n", agent_name(agent));
    } else {
        // The flush puts this line on the terminal before the child writes there itself.
        out << fmt::format("Sign {} in:\n", agent_name(agent)) << std::flush;
        // The agent talks to the user on this terminal.
        const auto child =
            Child::spawn(agent_command(program->program, steps.sign_in, Stdio::Inherit));
        if (!child) return fail("could not run {}: {}", program->program, child.error());
        child->wait();
        // The exit status of the sign-in is not looked at; asking for the status again decides.
        if (!is_signed_in(program->program, steps)) {
            return fail("{} is still not signed in.", agent_name(agent));
        }
        out << fmt::format("{} is signed in.\n", agent_name(agent));
    }
    if (TRY(serve_agent(invocation.config.data_home, agent, program->program))) {
        out << fmt::format("The host serves {} from its next start.\n", agent_name(agent));
    }
    return {};
}

}  // namespace

Subcommand agent_command() {
    return {.name = "agent",
            .summary = "Set an agent up and sign it in: claude, codex or antigravity",
            .declare = [](CLI::App& command) -> RunSubcommand {
                // CLI11 fills the string when it parses, after this function has returned, so the
                // string is shared with the returned closure, which keeps it alive until the
                // command runs.
                auto name = std::make_shared<std::string>();
                command.add_option("agent", *name, "claude, codex or antigravity")->required();
                return [name](Invocation& invocation) -> Result<void> {
                    const auto agent = json::from_name<AgentKind>(*name);
                    if (!agent) {
                        return fail("Unknown agent {}: name claude, codex or antigravity.", *name);
                    }
                    return set_up_agent(invocation, *agent);
                };
            }};
}

}  // namespace pelko::host
