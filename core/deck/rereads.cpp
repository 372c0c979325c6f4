/*
 * Judges from a card, its stored record and the attempts kept in `rereads` whether a message still
 * needs reading, and gathers what an earlier reading put on the card. Card and message are tied
 * together by the message's short hash, so a result for older words does not count for newer ones.
 * What the attempts say comes first; without any for this message, the look of the card decides.
 */
#include "core/deck/rereads.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/messages/prose.h"

namespace pelko::deck {
namespace {

template <class T>
size_t count(const std::optional<std::vector<T>>& list) {
    return list ? list->size() : 0;
}

/// What the attempts so far say, when there were any for this message.
std::optional<bool> reread_is_owed(const CardState& cards, const Card& card,
                                   std::string_view digest) {
    // Three outcomes: no value when the last attempt was for another message, true while one is
    // owed and not spent, false otherwise. Callers use `value_or`, so a false here is final and
    // keeps a text-only card from being read again.
    const auto* reread = lookup(cards.rereads, card.id);
    if (!reread || reread->digest != digest) return std::nullopt;
    return reread->owed && !reread->spent;
}

}  // namespace

bool reading_job_wanted(const CardState& cards, const Card& card, std::string_view message,
                        ReadingPass pass) {
    const auto* record = lookup(cards.records, card.id);
    if (!record || record->quiet || record->digest != messages::short_text_hash(message))
        return false;
    // A first reading is of no more use once the card has a level, since the level is what marks a
    // card as read.
    if (pass == ReadingPass::First) return !card.level;
    return card.allow_note &&
           reread_is_owed(cards, card, record->digest).value_or(card_is_text_only(card));
}

bool reread_due(const CardState& cards, const Card& card, std::string_view message) {
    const auto* record = lookup(cards.records, card.id);
    if (!record || record->quiet) return false;
    if (card.kind != CardKind::Finished || card.routine || !card.level || !card.allow_note)
        return false;

    const auto digest = messages::short_text_hash(message);
    // Unlike in `reading_job_wanted`, a record with another digest does not refuse the message: it
    // only means that this message has no reading yet.
    const bool has_its_reading = record->reading && record->digest == digest;
    return reread_is_owed(cards, card, digest)
        .value_or(!has_its_reading && card_is_text_only(card));
}

bool card_is_text_only(const Card& card) {
    if (!card.summary || text::is_blank(card.summary->needs)) return false;
    if (card.sends || card.primary.send || card.primary.needs_note == true) return false;
    // A single option or action is no choice, so it still counts as text only; two options, or one
    // ready-made reply, do not.
    return count(card.options) <= 1 && count(card.actions) <= 1 && count(card.replies) == 0 &&
           count(card.next) == 0;
}

std::optional<AppliedCard> card_applied_fields(const Card& card) {
    if (!card.level) return std::nullopt;
    return AppliedCard{.title = card.title,
                       .summary = card.summary,
                       .next = card.next,
                       .level = *card.level,
                       .no_summary = card.no_summary,
                       .primary = card.primary,
                       .secondary = card.secondary,
                       .sends = card.sends,
                       .replies = card.replies,
                       .options = card.options,
                       .multi = card.multi,
                       .actions = card.actions,
                       .action_verb = card.action_verb};
}

}  // namespace pelko::deck
