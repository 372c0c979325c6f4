#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/readings/failure.h"

/// Which agents may read a message.
namespace pelko::readings {

/// The agents whose hook entries or bridge are installed; on a host, the agents that it serves,
/// since it drives them itself. Blocks.
std::vector<AgentKind> connected_agents(const CoreConfig& config);

/// How the agents stand at one moment.
struct HelperSurvey {
    /// In the order of `AgentKind`.
    std::array<Readiness, std::size(all_agents)> readiness{};
    std::vector<AgentKind> connected;
    /// An agent may read another's messages.
    bool cross_help = false;

    Readiness of(AgentKind agent) const { return readiness[size_t(agent)]; }
    /// One that is out of usage counts: only a run can tell that it is back.
    bool is_route(AgentKind agent) const { return of(agent) >= Readiness::OutOfUsage; }
};

/// An agent that this computer does not serve is missing. Waits; call it without the lock.
HelperSurvey survey_helpers(Core& core);

/// The agents to ask, in order, about a message of `author`: itself, and then the connected ones.
std::vector<AgentKind> helper_route_for(const HelperSurvey& survey, AgentKind author);

/// The same by a fresh survey; none when the helper is off. Waits.
std::vector<AgentKind> core_helper_routes(Core& core, AgentKind author);

/// The failure that is certain already, when there is no route or each is out of usage.
std::optional<ReadFailure> foreseen_failure(const HelperSurvey& survey, AgentKind author);

/// "Claude", "Codex" or "Antigravity".
std::string_view helper_name(AgentKind agent);

}  // namespace pelko::readings
