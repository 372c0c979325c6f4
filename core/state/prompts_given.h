#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "core/records/persisted.h"
#include "core/state/core.h"
#include "core/store/saving.h"

/// The prompts that Pelko gave an agent to say as the user's, which the agent's own file writes
/// down as the user's: they were typed by no one, and what was typed before them still counts.
/// Each is known by a digest of its words (`messages::short_text_hash`), which the state file keeps
/// too.
namespace pelko::inline state {

/// Enough for the prompts that a turn may still be writing down.
inline constexpr std::size_t prompts_kept = 4;
/// However many the user gives the chat while one of its cards stays.
inline constexpr std::size_t most_prompts_kept = 64;

/// When the oldest of the chat's cards came, the held one among them. Under the lock.
std::optional<Timestamp> oldest_card_time(const CoreState& state, std::string_view chat_id);

/// A prompt of Pelko's that was forgotten would read as typed against each card that came before
/// the agent wrote it down. So those given since the chat's oldest card stay known, and the last
/// few besides, which the agent may still write down after a card that comes meanwhile. Of the
/// chat's prompts, the newest last. Under the lock.
template <class Prompt>
void forget_prompts_of_old(const CoreState& state, std::string_view chat_id,
                           std::deque<Prompt>& given) {
    const auto oldest_card = oldest_card_time(state, chat_id);
    const auto is_of_old = [&](const Prompt& prompt) {
        return !oldest_card || prompt.at < *oldest_card;
    };
    while (given.size() > most_prompts_kept ||
           (given.size() > prompts_kept && is_of_old(given.front()))) {
        given.pop_front();
    }
}

/// What the state file keeps of the chat's prompts: those of the last 30 days.
template <class Prompt>
std::vector<PersistedGivenPrompt> prompts_to_save(const std::deque<Prompt>& given) {
    const auto since = wall_now() - bookkeeping_lifetime;
    std::vector<PersistedGivenPrompt> kept;
    for (const auto& prompt : given) {
        if (prompt.at >= since) kept.push_back({prompt.digest, prompt.at});
    }
    return kept;
}

/// What a start takes back of the chat's prompts that the state file kept: those of the last 30
/// days, and of more than Pelko keeps, as a file written by hand may hold, the newest. The caller
/// then forgets those of old as while Pelko runs.
std::vector<PersistedGivenPrompt> prompts_to_restore(std::vector<PersistedGivenPrompt> saved,
                                                     Timestamp now);

}  // namespace pelko::inline state
