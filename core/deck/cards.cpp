#include "core/deck/cards.h"

#include <unordered_set>

#include "base/utility.h"
#include "core/deck/state.h"
#include "core/readings/entries.h"
#include "core/state/changes.h"
#include "core/state/chat_filter.h"
#include "core/store/archive.h"
#include "core/store/cards.h"
#include "core/store/saving.h"
#include "core/store/sessions.h"

namespace pelko::deck {
namespace {

void note_kept_card(Store& store, const std::string& card_id) {
    ++store.kept_cards_added;
    store.brought_card_ids.insert(card_id);
}

void insert_card(Store& store, size_t index, Card card) {
    if (is_kept_card(store, card)) note_kept_card(store, card.id);
    if (card.session_id) store_unarchive(store, *card.session_id);
    refresh_card_session_state(store, card);
    insert_card_at(store.deck, index, std::move(card));
}

void record_notice(CoreState& state, const Card& card, OnNextTurn fate) {
    remove_card_record(state, card.id);
    state.cards.notices[card.id] = {.keep_on_next_turn = fate == OnNextTurn::Keep};
}

/// A card that was skipped a moment ago is held as well, so that the skip can be undone.
bool is_held(const Store& store, std::string_view card_id) {
    return store.held && store.held->card.id == card_id;
}

void drop_outdated_reminder(Store& store, Card& newer) {
    const auto* skipped = find_by(store.skipped, newer.id, &Card::id);
    if (!skipped || !skipped->return_at || skipped->created_at == newer.created_at) return;
    // What the user wrote on it and has yet to send stays, on the card that shows in its place.
    if (!newer.draft) newer.draft = skipped->draft;
    store_discard_card(store, newer.id);
    if (is_held(store, newer.id)) store.held.reset();
    newer.return_at.reset();
}

}  // namespace

void push_card(CoreState& state, Card card, OnNextTurn fate) {
    record_notice(state, card, fate);
    insert_card(state.store, state.store.deck.size(), std::move(card));
}

void push_notice_card(CoreState& state, Card card) {
    record_notice(state, card, OnNextTurn::Keep);
    push_card_front(state.store, std::move(card));
}

void push_card_front(Store& store, Card card) {
    insert_card(store, 0, std::move(card));
}

void update_card(Store& store, Card card) {
    drop_outdated_reminder(store, card);
    Card* old = find_card(store, card.id);
    if (!old) return insert_card(store, store.deck.size(), std::move(card));

    refresh_card_session_state(store, card);
    if (!card.session_id || !store.sessions.contains(*card.session_id))
        card_live_fields(card, *old);
    // A card brought up to date keeps what the user wrote on it and has yet to send.
    if (!card.draft) card.draft = old->draft;
    if (old->created_at == card.created_at) {
        card.return_at = old->return_at;
    } else if (is_kept_card(store, card)) {
        // A turn's card may take the place of the chat's last one, with the new turn's words.
        note_kept_card(store, card.id);
    }
    *old = std::move(card);
    if (is_held(store, old->id) && old != &store.held->card) {
        store.held->card = *old;
        store.held->card.return_at.reset();
    }
}

std::optional<Card> remove_card(CoreState& state, std::string card_id) {
    remove_card_record(state, card_id);
    return store_remove_card(state.store, card_id);
}

void remove_card_record(CoreState& state, std::string_view card_id) {
    erase_id(state.cards.records, card_id);
    erase_id(state.cards.notices, card_id);
    erase_id(state.cards.rereads, card_id);
    erase_id(state.cards.text_hashes, card_id);
    erase_id(state.deck->unlinked, card_id);
    readings::forget_reading(state, card_id);
}

void prune_card_readings(CoreState& state) {
    // Each entry is looked up: a deck of many cards costs nothing here but the entries it has.
    const Store& store = state.store;
    std::unordered_set<std::string_view> put_aside;
    for (const auto& [chat_id, undo] : store.archive_undo) {
        if (undo.card) put_aside.insert(undo.card->card.id);
    }
    const auto is_gone = [&](const auto& entry) {
        return !has_card(store, entry.first) && !put_aside.contains(entry.first);
    };
    erase_if(state.cards.records, is_gone);
    erase_if(state.cards.notices, is_gone);
    erase_if(state.cards.rereads, is_gone);
    std::erase_if(state.cards.text_hashes, is_gone);
    readings::forget_unwanted_readings(state);
}

void announce_new_card(Core& core, const CoreState& state, Card card) {
    if (!card_filtered(core, state, card)) return;
    refresh_card_session_state(state.store, card);
    if (!card.started_by)
        core.changes->send(NewCard{std::make_shared<const Card>(std::move(card))});
}

void card_live_fields(Card& card, const Card& other) {
    if (!card.agent) card.agent = other.agent;
    if (!card.session_title) card.session_title = other.session_title;
    if (!card.project) card.project = other.project;
    if (!card.started_by) card.started_by = other.started_by;
}

const Card* held_card_of(const Store& store, std::string_view chat_id) {
    return store.held && store.held->card.session_id == chat_id ? &store.held->card : nullptr;
}

}  // namespace pelko::deck
