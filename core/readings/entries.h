#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/readings/read_message.h"
#include "core/readings/state.h"
#include "core/state/core.h"

/// The readings that cards wait for, and the books on those that came to nothing.
namespace pelko::readings {

/// One run for a card's entry. It does nothing once the entry has a newer one.
struct HelpingJob {
    std::string card_id;
    std::uint64_t number = 0;
};

/// Puts a waiting entry in place of the card's last one.
HelpingEntry& request_reading(CoreState& state, const std::string& card_id,
                              std::string_view message, AgentKind agent, deck::ReadingPass pass);

/// Hands the entry over to a new job, which the caller is to start.
HelpingJob queue_job(CoreState& state, const std::string& card_id, HelpingEntry& entry);

/// Null when the job is no longer the entry's.
HelpingEntry* entry_of(CoreState& state, const HelpingJob& job);

/// Whether the card is still there, and still has a use for the entry's reading.
bool is_wanted(const CoreState& state, std::string_view card_id, const HelpingEntry& entry);

/// Drops the card's entry, and lets the card be seen.
void forget_reading(CoreState& state, std::string_view card_id);
void forget_unwanted_readings(CoreState& state);

/// Hides a new card until it has been read, so that it does not change under the user's hands. It
/// is shown anyway when that takes too long.
void hold_card(Core& core, CoreState& state, const std::string& card_id);
void release_card(CoreState& state, std::string_view card_id);

void set_summarising(Store& store, std::string_view card_id, bool is_summarising);

/// The agent of the card's chat, or else the card's own.
std::optional<AgentKind> author_of(const Store& store, const Card& card);

/// Notes whether the card, which was given this reading, is owed a better one.
void record_reading_outcome(CoreState& state, const std::string& card_id, std::string_view message,
                            AgentKind agent, const ReadMessage& read,
                            deck::ReadingPass pass = deck::ReadingPass::First);

/// The same for a repeated reading that failed.
void record_failed_reread(CoreState& state, const std::string& card_id, std::string_view message,
                          const ReadFailure& failure);

}  // namespace pelko::readings
