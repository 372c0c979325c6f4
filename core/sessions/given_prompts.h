#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "base/time.h"

namespace pelko::sessions {

/// Enough for the prompts that a turn may still be writing down.
inline constexpr std::size_t recent_prompts_kept = 4;
/// However many the user gives a chat while one of its cards stays.
inline constexpr std::size_t most_prompts_kept = 64;

/// A prompt of Pelko's that was forgotten would read as typed in the agent against each card that
/// came before the agent wrote it down. So those given since the chat's oldest card stay known, and
/// the last few besides, which the agent may still write down after a card that comes meanwhile.
/// Each `Given` tells when it was given, as `at`.
template <class Given>
void forget_prompts_of_old(std::deque<Given>& given, std::optional<Timestamp> oldest_card) {
    const auto is_of_old = [&](const Given& prompt) {
        return !oldest_card || prompt.at < *oldest_card;
    };
    while (given.size() > most_prompts_kept ||
           (given.size() > recent_prompts_kept && is_of_old(given.front()))) {
        given.pop_front();
    }
}

}  // namespace pelko::sessions
