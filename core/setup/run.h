#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/setup/state.h"
#include "core/state/core.h"

/// What comes of the set-up cards: connecting the agents that the user chose, and a last card that
/// sums up what went wrong, if anything did.
namespace pelko::setup {

/// Connects the agents, outside the lock, and takes note of what worked. The caller counted the
/// run in. Waits.
void connect_hooks_task(Core& core, std::span<const AgentKind> agents);

/// Why connecting the agent failed, in the user's words, from the error of the files' code.
std::string setup_error_text(AgentKind agent, std::string_view error);

/// Once the last set-up card has left the deck and no run is under way: marks set-up done when all
/// went well, and otherwise puts the result card at the top of the deck, once. Under the lock.
void post_setup_result_card(CoreState& state, Timestamp now);

/// The card that tells what the runs connected and what they could not do.
Card setup_result_text(const State& setup, Timestamp now);

/// "Claude Code", "Claude Code and Codex", "Claude Code, Codex and Antigravity".
std::string agent_names(std::span<const AgentKind> agents);

}  // namespace pelko::setup
