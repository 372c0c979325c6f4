/*
 * Puts a quiet chat away together with its card, and brings both back while the undo window lasts.
 * `archive_chat_checked` makes all its refusals before its first change, then keeps the card and
 * the former state in `store.archive_undo` and the summary in `store.archived`, both under the
 * chat's id. `undo_archive_chat` restores from the first, then has `store_unarchive` clear the two
 * together.
 */
#include "core/store/archive.h"

#include <algorithm>

#include "base/utility.h"
#include "core/store/cards.h"

namespace pelko::inline store {
namespace {

constexpr std::string_view busy_refusal = "Wait until this chat finishes before archiving it.";

bool is_what_was_seen(const std::vector<const Card*>& cards,
                      const std::optional<ArchiveCard>& seen) {
    // The creation time is compared as well, so a new card under an old id counts as unseen. Only
    // the first card is compared, as a chat with several is refused later on.
    if (cards.empty()) return !seen;
    return seen == ArchiveCard{cards.front()->id, cards.front()->created_at};
}

bool has_unsettled_business(const Store& store, std::string_view chat_id,
                            const std::vector<const Card*>& cards) {
    if (store.replies_in_flight.contains(chat_id)) return true;
    if (store.held && store.held->card.session_id == chat_id) return true;
    // A chat without a card passes here, and `front` below needs one. Otherwise the chat may have
    // just one card, a finished one that is neither waiting nor being read.
    if (cards.empty()) return false;
    const Card& card = *cards.front();
    return cards.size() > 1 || card.kind != CardKind::Finished ||
           store.waiting_card_ids.contains(card.id) || store.reading_card_ids.contains(card.id);
}

std::optional<ArchiveUndo::TakenCard> take_chat_card(Store& store, const std::string& chat_id) {
    for (auto* cards : {&store.deck, &store.skipped}) {
        const auto card = std::ranges::find(*cards, std::optional(chat_id), &Card::session_id);
        if (card == cards->end()) continue;
        ArchiveUndo::TakenCard taken{.card = std::move(*card),
                                     .from_skipped = cards == &store.skipped,
                                     .index = size_t(card - cards->begin())};
        // The index is taken from the iterator before this, as erasing makes the iterator invalid.
        cards->erase(card);
        return taken;
    }
    return std::nullopt;
}

}  // namespace

Result<void> archive_chat_checked(Store& store, SessionSummary summary,
                                  const std::optional<ArchiveCard>& seen, std::string undo_id,
                                  Timestamp now,
                                  const std::function<HeldWords(const Card&)>& held_words) {
    const auto cards = cards_for_session(std::as_const(store), summary.id);
    if (store.archived.contains(summary.id) || !is_what_was_seen(cards, seen)) {
        return fail("This chat has changed. Refresh and try again.");
    }
    auto* record = store.sessions.find(summary.id);
    // The store's own record outranks the summary that was passed in, which counts only when there
    // is no record.
    if (is_active(record ? record->session.state : summary.state)) {
        return fail(std::string(busy_refusal));
    }
    // The archive keeps no card past its undo window, and a chat's notices are mostly why it has
    // more than one: the true reason comes first, and words surely not sent before any that may
    // have reached the agent.
    const auto holds = [&](HeldWords words) {
        return std::ranges::any_of(cards,
                                   [&](const Card* card) { return held_words(*card) == words; });
    };
    if (holds(HeldWords::NotSent)) return fail(std::string(unsent_words_refusal));
    if (holds(HeldWords::MayHaveReached)) return fail(std::string(unconfirmed_words_refusal));
    if (has_unsettled_business(store, summary.id, cards)) return fail(std::string(busy_refusal));

    // From here on nothing refuses. `cards` points into the lists that this changes, so it must
    // not be read again.
    ArchiveUndo undo{.card = take_chat_card(store, summary.id),
                     .undo_id = std::move(undo_id),
                     .deadline = now + store.undo_window};
    if (record) undo.previous_state = std::exchange(record->session.state, SessionState::Idle);
    // The id serves as the key here, so this comes before the summary is moved away below.
    store.archive_undo.insert_or_assign(summary.id, std::move(undo));

    summary.state = SessionState::Idle;
    summary.live = false;
    summary.snippet.reset();
    summary.task_progress.reset();
    store.archived.put(std::move(summary));
    return {};
}

bool undo_archive_chat(Store& store, std::string_view chat_id, std::string_view undo_id,
                       Timestamp now) {
    auto* undo = lookup(store.archive_undo, chat_id);
    // The id ties an undo to one archiving, so that of an earlier one does not work on a later
    // one. The deadline itself is too late.
    if (!undo || undo->undo_id != undo_id || now >= undo->deadline) return false;

    auto* record = store.sessions.find(chat_id);
    if (record && undo->previous_state) record->session.state = *undo->previous_state;
    if (auto& taken = undo->card) {
        insert_card_at(taken->from_skipped ? store.skipped : store.deck, taken->index,
                       std::move(taken->card));
    }
    // This must stay last: `undo` points into the map entry that it erases.
    store_unarchive(store, chat_id);
    return true;
}

void store_unarchive(Store& store, std::string_view chat_id) {
    erase_id(store.archive_undo, chat_id);
    store.archived.erase(chat_id);
}

}  // namespace pelko::inline store
