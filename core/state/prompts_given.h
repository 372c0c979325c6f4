#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_files/thread_items.h"
#include "core/records/persisted.h"
#include "core/state/core.h"
#include "core/store/ids.h"

/// The prompts that Pelko gave an agent to say as the user's, which the agent's own file writes
/// down as the user's: they were typed by no one, and what was typed before them still counts.
/// Each is known by a digest of its words (`messages::short_text_hash`), which the state file keeps
/// too. Both agents keep theirs by these rules.
namespace pelko::inline state {

/// Enough for the prompts that a turn may still be writing down.
inline constexpr std::size_t prompts_kept = 4;
/// However many the user gives the chat while one of its cards stays.
inline constexpr std::size_t most_prompts_kept = 64;

/// A prompt that Pelko handed a chat's agent: the digest of its words, when, and the entries of the
/// user's words (`sessions::Words::Id`) that it carried, which only this run knows.
struct GivenPrompt {
    std::string digest;
    Timestamp at{};
    std::vector<std::uint64_t> words;
};

/// Of each chat, the newest last.
using GivenPrompts = ById<std::deque<GivenPrompt>>;

/// Notes that Pelko gave the chat's agent `text`, carrying those entries of the user's words, and
/// forgets those of old. Words that the agent did not take on one road and that go on another are
/// handed over once: an earlier prompt that carried them is forgotten. Nothing for a blank text.
/// Under the lock.
void note_given_prompt(const CoreState& state, GivenPrompts& given, std::string_view chat_id,
                       std::string_view text, std::vector<std::uint64_t> words);

/// The agent did not take the prompts that carried any of `words`, which the user has back: the
/// same words typed later are typing. Under the lock.
void forget_prompts_carrying(GivenPrompts& given, std::string_view chat_id,
                             std::span<const std::uint64_t> words);

/// The chat's prompts, the newest last.
std::vector<agent_files::PromptGiven> prompts_of_chat(const GivenPrompts& given,
                                                      std::string_view chat_id);

/// When the oldest of the chat's cards came, the held one among them. Under the lock.
std::optional<Timestamp> oldest_card_time(const CoreState& state, std::string_view chat_id);

/// A prompt of Pelko's that was forgotten would read as typed against each card that came before
/// the agent wrote it down. So those given since the chat's oldest card stay known, and the last
/// few besides, which the agent may still write down after a card that comes meanwhile. Under the
/// lock.
void forget_prompts_of_old(const CoreState& state, std::string_view chat_id,
                           std::deque<GivenPrompt>& given);

/// Adds what the state file keeps of the chats' prompts: those of the last 30 days.
void save_given_prompts(const GivenPrompts& given,
                        Persisted::ByChat<std::vector<PersistedGivenPrompt>>& saved);

/// Takes back what a start found in the state file of the chats' prompts: those of the last 30
/// days, and of more than Pelko keeps, as a file written by hand may hold, the newest; then forgets
/// those of old as while Pelko runs. Under the lock.
void restore_given_prompts(const CoreState& state, GivenPrompts& given,
                           Persisted::ByChat<std::vector<PersistedGivenPrompt>> saved,
                           Timestamp now);

}  // namespace pelko::inline state
