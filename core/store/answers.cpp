/*
 * Carries an answered card from the deck into the single slot `store.held`, and from there back to
 * the deck on undo or out to the caller once the answer stands. Counters, the skipped pile and the
 * chat's state change as soon as the answer is applied, and `HeldAnswer` records what `revert`
 * needs to take those changes back. The slot is emptied by the next accepted answer, by an undo,
 * by `store_expire` or by `take_held_full`.
 */
#include "core/store/answers.h"

#include <algorithm>

#include "base/utility.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::inline store {
namespace {

bool is_skip(const Answer& answer) {
    return answer.action == "skip";
}

/// Pelko's own announcements are not work that the user got done.
bool counts_toward_today(const Card& card) {
    return card.routine || (card.kind != CardKind::Brief && card.kind != CardKind::Setup);
}

// The counter is unsigned, so a step below zero would wrap round to a huge number.
void lower(std::uint32_t& counter) {
    if (counter > 0) --counter;
}

/// An agent that waits on a request goes on whatever the answer, unless it is stopped. A chat whose
/// turn has ended goes on only with a reply on its way: Done, a stop, or a Reply with nothing
/// written end the card there, with no turn to come.
SessionState state_after(const Card& card, const Answer& answer) {
    const bool goes_on = card_takes_replies(card) ? answer_sent_reply(card, answer).has_value()
                                                  : answer.action != "stop";
    return goes_on ? SessionState::Working : SessionState::Idle;
}

/// Whether the chat's other cards keep it in the state that it is in.
bool other_cards_hold_chat(const Store& store, const Card& answered) {
    // The answered card has left the deck by now, so what is found here are other cards. After a
    // finished card any of them holds the chat; after another kind only a blocking one does. The
    // caller has made sure that there is a session id.
    const auto others = cards_for_session(store, *answered.session_id);
    if (answered.kind == CardKind::Finished) return !others.empty();
    return std::ranges::any_of(others, [](const Card* card) { return card->non_blocking != true; });
}

void advance_session(Store& store, HeldAnswer& held, Timestamp now) {
    const Card& card = held.card;
    if (card.non_blocking == true || !card.session_id || other_cards_hold_chat(store, card)) return;
    const auto state = state_after(card, held.answer);
    const auto* record = store.sessions.find(*card.session_id);
    // Only a real change is recorded. Without a record of it `revert` leaves the chat's state
    // alone.
    if (record && record->session.state != state) {
        held.previous_state = {record->id(), record->session.state, record->session.since};
    }
    set_session_state(store, *card.session_id, state, now);
}

void put_off(Store& store, const HeldAnswer& held) {
    // A card that does not count toward today is not kept among the skipped: until the skip is
    // committed, the held slot has its only copy.
    if (!held.counted) return;
    store.skipped.push_back(held.card);
    store.skipped.back().return_at = held.answer.return_at;
}

void refill_empty_deck(Store& store, HeldAnswer& held) {
    if (!store.deck.empty()) return;
    // Cards with a return time stay where they are until then. The ids noted below let an undo
    // send the others back.
    store.deck = take_cards_if(store.skipped, [](const Card& card) { return !card.return_at; });
    for (const Card& card : store.deck) held.restored_ids.push_back(card.id);
}

void revert(Store& store, HeldAnswer held) {
    if (held.hint_counted) lower(store.list_hints_shown);
    if (is_skip(held.answer)) {
        // The skipped card may have come back to the deck meanwhile.
        if (held.counted) store_discard_card(store, held.card.id);
    } else {
        if (held.counted) lower(store.answered_today);
        // The cards that the refill brought up go back to the front of the skipped pile, except
        // those that have left the deck meanwhile. They go before the answered card is put in, so
        // that its old index fits the deck again.
        auto restored = take_cards_if(
            store.deck, [&](const Card& card) { return contains(held.restored_ids, card.id); });
        store.skipped.insert(store.skipped.begin(), std::move_iterator(restored.begin()),
                             std::move_iterator(restored.end()));
    }
    insert_card_at(store.deck, held.deck_index, std::move(held.card));

    if (!held.previous_state) return;
    if (auto* record = store.sessions.find(held.previous_state->session_id)) {
        record->session.state = held.previous_state->state;
        record->session.since = std::move(held.previous_state->since);
    }
}

bool has_expired(const Card& card, Timestamp now) {
    // A missing or unreadable expiry never expires, and one equal to `now` already has.
    const auto expiry = card.expires_at ? parse_rfc3339(*card.expires_at) : std::nullopt;
    return expiry && *expiry <= now;
}

}  // namespace

RemovedCards store_apply_answer(Store& store, Answer answer, Timestamp now) {
    const auto card = std::ranges::find(store.deck, answer.card_id, &Card::id);
    // A refusal returns an empty list, as does an accepted answer with nothing to commit before
    // it, so the result alone does not tell the two apart.
    if (card == store.deck.end() || store.reading_card_ids.contains(card->id)) return {};
    if (answer.return_at && *answer.return_at <= now) return {};
    if (!answer_is_valid(*card, answer)) return {};

    // This waits until the checks have passed, so that a refused answer does not commit the one
    // held before, and it runs before the slot is filled again. It leaves the deck alone, which
    // keeps `card` valid.
    auto committed = take_held_card(store);
    HeldAnswer held{.card = std::move(*card),
                    .answer = std::move(answer),
                    .deck_index = size_t(card - store.deck.begin()),
                    .answered_at = now,
                    .deadline = now + store.undo_window};
    // The place is erased only after the card was moved out and its index worked out from the
    // iterator.
    store.deck.erase(card);
    held.counted = counts_toward_today(held.card);
    held.hint_counted = count_list_hint(store, held.card);

    // A skip leaves the chat's state as it is and does not refill an empty deck.
    if (is_skip(held.answer)) {
        put_off(store, held);
    } else {
        if (held.counted) ++store.answered_today;
        refill_empty_deck(store, held);
        advance_session(store, held, now);
    }
    store.held = std::move(held);
    return committed;
}

RemovedCards take_held_card(Store& store) {
    auto held = std::exchange(store.held, std::nullopt);
    RemovedCards removed;
    if (!held) return removed;
    // A skip hands nothing to the caller and leaves the card's id among the waiting ones, since
    // its agent has had no answer.
    if (is_skip(held->answer)) {
        settle_skip(store, held->card);
        return removed;
    }
    store.waiting_card_ids.erase(held->card.id);
    removed.push_back({std::move(held->card), std::move(held->answer), held->words});
    return removed;
}

void settle_skip(Store& store, const Card& card) {
    // If the card is back in the deck, the user can still decide, so the setting stays.
    if (card.id == "setup-notify" && !contains(store.deck, card.id, &Card::id)) {
        store.settings.notifications = false;
    }
}

std::optional<HeldAnswer> take_held_full(Store& store) {
    // Unlike `take_held_card`, this drops the waiting id for a skip as well.
    if (store.held) store.waiting_card_ids.erase(store.held->card.id);
    return std::exchange(store.held, std::nullopt);
}

bool holds_reply_to_chat(const Store& store, std::string_view chat_id) {
    const auto& held = store.held;
    if (!held || held->card.session_id != chat_id || held->card.kind != CardKind::Finished ||
        is_skip(held->answer)) {
        return false;
    }
    // The undo window keeps the note of a reply apart from the answer.
    return held->words || state_after(held->card, held->answer) == SessionState::Working;
}

bool holds_stop_of_chat(const Store& store, std::string_view chat_id) {
    return store.held && store.held->card.session_id == chat_id &&
           store.held->answer.action == "stop";
}

RemovedCards undo_held_answer(Store& store, Timestamp now) {
    // The deadline itself is already too late: the answer is then committed and returned for
    // settling.
    if (!store.held || now >= store.held->deadline) return take_held_card(store);
    revert(store, *std::exchange(store.held, std::nullopt));
    return {};
}

RemovedCards store_expire(Store& store, Timestamp now) {
    std::erase_if(store.archive_undo,
                  [&](const auto& undo) { return undo.second.deadline <= now; });

    RemovedCards removed;
    // This assigns the list rather than adding to it, so it must come before the expired cards. It
    // also gets a due answer out before the loop below could clear the slot.
    if (store.held && now >= store.held->deadline) removed = take_held_card(store);
    for (auto* cards : {&store.deck, &store.skipped}) {
        // Only a card with an expiry can have expired: the others are not looked at.
        const CardList& list = *cards;
        const auto expiring = list.places_with_expiry();
        if (std::ranges::none_of(expiring,
                                 [&](size_t place) { return has_expired(list[place], now); })) {
            continue;
        }
        for (Card& card : take_cards_if(*cards, [&](auto& c) { return has_expired(c, now); })) {
            store.waiting_card_ids.erase(card.id);
            // A skipped card can be in the pile and in the slot at once. Once it expires the slot
            // must go too, or an undo would bring the card back.
            if (store.held && store.held->card.id == card.id) store.held.reset();
            removed.push_back({.card = std::move(card)});
        }
    }
    store_turn_day(store, now);
    return removed;
}

}  // namespace pelko::inline store
