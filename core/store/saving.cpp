/*
 * Turns the live store into the `Persisted` record for the state file, and loads such a record
 * back into a store. Both snapshots start from the same base of counters, pins, held answer and
 * dated bookkeeping, and the full one adds the deck and the skipped cards that may be kept. Cards
 * are copied and refreshed from their chat on the way out, so a snapshot leaves the store
 * unchanged.
 */
#include "core/store/saving.h"

#include "core/store/answer_rules.h"
#include "core/store/sessions.h"

namespace pelko::inline store {
namespace {

Card refreshed(const Store& store, Card card) {
    refresh_card_session_state(store, card);
    return card;
}

std::vector<Card> cards_to_save(const Store& store, const std::vector<Card>& cards) {
    std::vector<Card> saved;
    saved.reserve(cards.size());
    for (const Card& card : cards) {
        if (is_kept_card(store, card)) saved.push_back(refreshed(store, card));
    }
    return saved;
}

/// An answer whose words have yet to go to the agent. A request does not outlive the process that
/// made it, but the note on it does. A note that the record holds is written in from there.
std::optional<PersistedHeld> held_reply(const Store& store) {
    const auto& held = store.held;
    if (!held || !(held->words || answer_written_text(held->card, held->answer))) {
        return std::nullopt;
    }
    // A request card passes here although `is_kept_card` refuses it: once answered, its words
    // still have to reach the agent.
    if (!is_request_card(held->card) && !is_kept_card(store, held->card)) return std::nullopt;
    return PersistedHeld{refreshed(store, held->card), held->answer};
}

bool is_recent(const PersistedHelper& helper, Timestamp cutoff) {
    // A helper whose time cannot be read falls back to the cutoff itself, which passes the
    // comparison, so it is kept.
    return parse_rfc3339(helper.at).value_or(cutoff) >= cutoff;
}

bool is_recent(const PersistedCodexQuestions& questions, Timestamp cutoff) {
    return questions.updated >= cutoff;
}

void copy_recent(const auto& from, auto& to, Timestamp now) {
    for (const auto& entry : from) {
        if (is_recent(entry.second, now - bookkeeping_lifetime)) to.insert(to.end(), entry);
    }
}

}  // namespace

bool is_kept_card(const Store& store, const Card& card) {
    const bool is_report = card.kind == CardKind::Brief && card.routine;
    // Even a finished card is left out while an agent waits on it, as that wait ends with the
    // process.
    return (card.kind == CardKind::Finished || is_report) &&
           !store.waiting_card_ids.contains(card.id);
}

Persisted store_recent_snapshot_without_cards(const Store& store, Timestamp now) {
    Persisted saved{.answered_today = store.answered_today,
                    .day = store.day,
                    .pins = {store.pins.begin(), store.pins.end()},
                    .list_hints_shown = store.list_hints_shown,
                    .held = held_reply(store)};
    copy_recent(store.helpers, saved.helpers, now);
    copy_recent(store.codex_questions, saved.codex_questions, now);
    return saved;
}

Persisted store_recent_snapshot(const Store& store, Timestamp now) {
    Persisted saved = store_recent_snapshot_without_cards(store, now);
    saved.deck = cards_to_save(store, store.deck);
    saved.skipped = cards_to_save(store, store.skipped);
    return saved;
}

void store_restore(Store& store, Persisted saved, Timestamp now) {
    // The store must already have its day, as `store_new` sets it. A count of 12 saved yesterday
    // is dropped, and today's stays at 0.
    if (saved.day == store.day) store.answered_today = saved.answered_today;
    store.deck = std::move(saved.deck);
    store.skipped = std::move(saved.skipped);
    store.archived = ArchivedChats(std::move(saved.archived));
    store.pins = {saved.pins.begin(), saved.pins.end()};
    store.list_hints_shown = saved.list_hints_shown;
    // The age is tested again against the time of loading: an entry saved at 29 days and loaded
    // two days later is dropped.
    copy_recent(saved.helpers, store.helpers, now);
    copy_recent(saved.codex_questions, store.codex_questions, now);
}

}  // namespace pelko::inline store
