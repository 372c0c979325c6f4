/*
 * Answers questions about a card from the records kept beside it and makes a short hash of a text.
 * The checks build on `is_kept_notice`, for which a card without a notice record is not kept.
 */
#include "core/state/card_state.h"

#include "base/hash.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::inline state {

std::uint64_t card_text_hash(std::string_view text) {
    const auto digest = sha256(text);
    std::uint64_t hash = 0;
    // The first byte becomes the lowest: a digest that starts 01 02, with zeros up to the eighth
    // byte, gives 0x0201 on every machine.
    for (size_t i = 0; i < sizeof hash; ++i) hash |= std::uint64_t{digest[i]} << (8 * i);
    return hash;
}

bool card_flag_lookup(const CardState& cards, const Card& card) {
    return card.routine || is_kept_notice(cards, card);
}

bool is_kept_notice(const CardState& cards, const Card& card) {
    const auto* notice = lookup(cards.notices, card.id);
    return notice && notice->keep_on_next_turn;
}

bool holds_unsent_words(const CardState& cards, const Card& card) {
    return is_kept_notice(cards, card) || text::non_blank(card.draft);
}

}  // namespace pelko::inline state
