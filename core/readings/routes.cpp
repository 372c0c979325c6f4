/*
 * Works out which agents can be asked about a message, and in what order. `survey_helpers` takes a
 * snapshot: the slow checks come first without the lock, then the settings and usage marks are
 * read under it. The route and failure functions work on that snapshot alone, so they can also be
 * called while the lock is held.
 */
#include "core/readings/routes.h"

#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/readings/state.h"
#include "core/readings/upcalls.h"

namespace pelko::readings {

std::vector<AgentKind> connected_agents(const CoreConfig& config) {
    // A configured list replaces the detection below altogether, even if it is empty.
    if (config.agents) return *config.agents;
    const hook_files::HookProgram program{config.hook_bin,
                                          hook_files::custom_data_dir(config.data_home)};
    std::vector<AgentKind> agents;
    if (hook_files::agent_hooks_present(config.claude_settings, program))
        agents.push_back(AgentKind::Claude);
    if (codex_files::codex_hooks_connected(config.codex_home)) agents.push_back(AgentKind::Codex);
    if (antigravity_files::antigravity_bridge_installed(config.gemini_home, config.data_home)) {
        agents.push_back(AgentKind::Antigravity);
    }
    return agents;
}

HelperSurvey survey_helpers(Core& core) {
    HelperSurvey survey{.connected = run_blocking([&] { return connected_agents(core.config); })};
    for (const auto agent : all_agents) {
        // A skipped agent keeps the array's initial value, `Missing`, which is the first
        // enumerator.
        if (!core.config.serves(agent)) continue;
        survey.readiness[size_t(agent)] = core.up.readings->runner(agent).readiness(core);
    }

    auto state = core.lock();
    survey.cross_help = state->store.settings.cross_help;
    for (const auto agent : state->readings->agents_out_of_usage) {
        // Lowers `Ready` to `OutOfUsage` and nothing else. Without the check, a signed-out agent
        // with an old mark would be raised to `OutOfUsage` and so become a route.
        if (survey.is_route(agent)) survey.readiness[size_t(agent)] = Readiness::OutOfUsage;
    }
    return survey;
}

std::vector<AgentKind> helper_route_for(const HelperSurvey& survey, AgentKind author) {
    std::vector<AgentKind> routes;
    // The author needs no place in `connected`. With author Codex, and Claude and Codex both
    // connected and ready, the result is Codex, Claude; without cross help it is Codex alone.
    if (survey.is_route(author)) routes.push_back(author);
    if (!survey.cross_help) return routes;
    for (const auto agent : survey.connected) {
        if (agent != author && survey.is_route(agent)) routes.push_back(agent);
    }
    return routes;
}

std::vector<AgentKind> core_helper_routes(Core& core, AgentKind author) {
    if (!core.config.helper) return {};
    return helper_route_for(survey_helpers(core), author);
}

std::optional<ReadFailure> foreseen_failure(const HelperSurvey& survey, AgentKind author) {
    ReadFailure failure;
    for (const auto agent : helper_route_for(survey, author)) {
        // One ready route leaves the outcome open. A route that is not `Ready` can only be out of
        // usage, hence the fixed reason below.
        if (survey.of(agent) == Readiness::Ready) return std::nullopt;
        failure.kind = ReadFailure::Kind::NoAnswer;
        failure.attempts.push_back({agent, HelperFailure::OutOfUsage});
    }
    return failure;
}

std::string_view helper_name(AgentKind agent) {
    return agent == AgentKind::Claude ? "Claude" : agent_name(agent);
}

}  // namespace pelko::readings
