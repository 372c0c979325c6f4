#include "core/replies/answers.h"

#include "base/utility.h"
#include "core/agents/antigravity/cli/requests.h"
#include "core/agents/codex/replies.h"
#include "core/deck/card_files.h"
#include "core/deck/cards.h"
#include "core/follow_ups/delivery.h"
#include "core/readings/turn_readings.h"
#include "core/replies/answer_card.h"
#include "core/sessions/held_words.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/setup/run.h"
#include "core/state/chat_filter.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/store.h"

namespace pelko::replies {
namespace {

void publish_and_save(Core& core, LockedState state) {
    publish_core_change(core, state);
    state.unlock();
    flush_persist_now(core);
}

/// An answer about to be taken back leaves what the user wrote on its card, as the draft that every
/// window and phone puts in the note again. An answer without words leaves the draft it found.
void keep_words_as_draft(CoreState& state, Timestamp now) {
    auto& held = state.store.held;
    if (!held || now >= held->deadline) return;
    if (auto note = answer_trimmed_note(sessions::held_answer(state))) {
        held->card.draft = std::move(note);
    }
}

void undo(Core& core, CoreState& state) {
    const auto& held = state.store.held;
    const auto held_id = held ? std::optional(held->card.id) : std::nullopt;
    const auto words = held ? held->words : std::nullopt;
    const auto chat_id = held ? held->card.session_id : std::nullopt;
    const auto now = wall_now();
    keep_words_as_draft(state, now);
    auto committed = undo_held_answer(state.store, now);
    // Taken back, the words are the user's again, on the card that returns as its draft; the
    // record lets go.
    if (committed.empty() && words) state.sessions->words.settle(*words);
    settle_removed_cards(core, state, std::move(committed));
    // What the user wrote in the chat behind the reply goes on as it would to the chat as it is
    // now.
    if (chat_id) codex::send_note_left_behind(core, state, *chat_id);
    if (!held_id) return;
    // Back in the deck, the card may yet leave otherwise, as when a phone answers it.
    if (contains(state.store.deck, *held_id, &Card::id))
        store_forget_left_card(state.store, *held_id);
    readings::rearm_card_reading(core, state, *held_id);
}

/// Puts the cards whose time has come on top of the deck, the longest due first.
bool return_due_cards(Store& store, Timestamp now) {
    auto due = take_cards_if(
        store.skipped, [&](const Card& card) { return card.return_at && *card.return_at <= now; });
    std::ranges::stable_sort(due, {}, &Card::return_at);
    for (Card& card : due) {
        card.return_at.reset();
        if (store.held && store.held->card.id == card.id) store.held.reset();
    }
    store.deck.insert(store.deck.begin(), std::move_iterator(due.begin()),
                      std::move_iterator(due.end()));
    return !due.empty();
}

}  // namespace

std::optional<std::string_view> lost_note_refusal(const CoreState& state, const Card& card,
                                                  const Answer& answer) {
    if (leaves_note_behind(card, answer)) return unsent_note_refusal;
    const bool allows_with_note =
        sessions::answer_allows_call(card, answer) && answer_trimmed_note(answer);
    if (allows_with_note && sessions::allow_drops_note(state, card.id)) {
        return allow_note_refusal;
    }
    return std::nullopt;
}

Result<void> core_answer(Core& core, Answer answer) {
    auto state = core.lock();
    const auto& store = state->store;
    const Card* card = find_by(store.deck, answer.card_id, &Card::id);
    if (!card || store.reading_card_ids.contains(answer.card_id))
        return fail(std::string(card_changed_refusal));
    if (carries_stray_note(*card, answer)) return fail(std::string(stray_note_refusal));
    if (const auto refusal = lost_note_refusal(state, *card, answer)) {
        return fail(std::string(*refusal));
    }
    // The deck would ignore it, and the window, told that it went, would drop what was written.
    const bool is_due = answer.return_at && *answer.return_at <= wall_now();
    if (is_due || !answer_is_valid(*card, answer) ||
        !antigravity::answer_applicable(state, answer)) {
        return fail(std::string(unfit_answer_refusal));
    }
    // The other windows, where the user may have begun another answer to it, hear that this one
    // was the user's own. A card that stays in view, in the deck or put off, has not left.
    std::string card_id = answer.card_id;
    apply_card_answer(core, state, std::move(answer));
    if (!contains(store.deck, card_id, &Card::id) && !contains(store.skipped, card_id, &Card::id))
        store_note_left_card(state->store, std::move(card_id), CardLeaving::AnsweredInWindow);
    publish_and_save(core, std::move(state));
    return {};
}

void apply_card_answer(Core& core, CoreState& state, Answer answer) {
    if (!antigravity::answer_applicable(state, answer)) return;
    auto committed = store_apply_answer(state.store, std::move(answer), wall_now());
    sessions::hold_answer_words(state);
    settle_removed_cards(core, state, std::move(committed));
}

void core_undo(Core& core) {
    auto state = core.lock();
    undo(core, state);
    publish_and_save(core, std::move(state));
}

bool core_remote_undo(Core& core, std::string_view card_id) {
    auto state = core.lock();
    const auto& held = state->store.held;
    if (!held || held->card.id != card_id || !card_filtered(core, state, held->card)) return false;

    undo(core, state);
    const bool is_back = contains(state->store.deck, card_id, &Card::id);
    publish_and_save(core, std::move(state));
    return is_back;
}

void core_return_skipped(Core& core) {
    auto state = core.lock();
    store_return_skipped(state->store);
    publish_core_change(core, state);
}

void core_tick(Core& core) {
    auto state = core.lock();
    Store& store = state->store;
    const auto now = wall_now();
    const bool was_holding = store.held.has_value();
    const auto day = store.day;

    auto removed = store_expire(store, now);
    bool changed = !removed.empty() || was_holding != store.held.has_value() || day != store.day;
    settle_removed_cards(core, state, std::move(removed));
    changed |= return_due_cards(store, now);
    changed |= sessions::give_back_stray_held_words(state);
    changed |= follow_ups::expire_interruptions(state);
    deck::start_linking_card_files(core, state);
    if (changed) publish_and_save(core, std::move(state));
}

void settle_removed_cards(Core& core, CoreState& state, RemovedCards removed) {
    const auto now = wall_now();
    if (!removed.empty()) {
        for (const auto& [card, answer, words] : removed) {
            if (answer) {
                answer_card(core, state, card, sessions::with_held_words(state, *answer, words),
                            now, words);
                sessions::hand_on_held_words(state, words);
            } else {
                sessions::expire_card(state, card);
            }
        }
        sessions::prune_stale_sessions(state);
    }
    // A set-up card that was put off leaves nothing to settle, and yet it may have been the last.
    setup::post_setup_result_card(state, now);
}

bool settle_held_words_of_chat(Core& core, CoreState& state, std::string_view chat_id) {
    Store& store = state.store;
    if (!deck::held_card_of(store, chat_id) || !answer_trimmed_note(sessions::held_answer(state)) ||
        store.held->answer.action == "skip") {
        return false;
    }
    settle_removed_cards(core, state, take_held_card(store));
    return true;
}

}  // namespace pelko::replies
