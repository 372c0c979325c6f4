#pragma once

#include <cstdint>

#include "core/records/persisted.h"
#include "core/store/ids.h"
#include "core/store/marked_by_id.h"

namespace pelko::inline state {

/// What the core keeps beside its cards, by card id.
struct CardState {
    /// How each finished card was read. Saved with the card, as are the next two.
    MarkedById<CardRecord> records;
    MarkedById<NoticeRecord> notices;
    MarkedById<PersistedReread> rereads;
    /// The `card_text_hash` of the message that each card was made from.
    ById<std::uint64_t> text_hashes;
};

/// The first eight bytes of the text's content id.
std::uint64_t card_text_hash(std::string_view text);

/// Whether the card stays when its chat moves on: a routine's report, or a notice marked to stay.
bool card_flag_lookup(const CardState& cards, const Card& card);

/// Whether the card is a notice marked to stay: one that gives back what the user wrote, which
/// stays until the user has dealt with it, whatever turns its chat takes meanwhile.
bool is_kept_notice(const CardState& cards, const Card& card);

/// Whether the card holds words of the user's that went nowhere yet: a notice that gives them
/// back, or the draft that an answer taken back left on it.
bool holds_unsent_words(const CardState& cards, const Card& card);

}  // namespace pelko::inline state
