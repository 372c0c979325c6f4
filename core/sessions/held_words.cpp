/*
 * Moves the note of a held answer between that answer and the record of words. `hold_answer_words`
 * takes the note off the answer and leaves an entry id in its place. From there the entry is
 * settled or carried on as the answer goes out, or given back when the card leaves. These
 * functions take no lock of their own and change `store.held` and the record together, so both
 * must belong to the one state that the caller passes.
 */
#include "core/sessions/held_words.h"

#include "base/text.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/state.h"
#include "core/store/answer_rules.h"

namespace pelko::sessions {

void hold_answer_words(CoreState& state) {
    auto& held = state.store.held;
    if (!held || held->words || !held->card.session_id) return;
    auto note = answer_trimmed_note(held->answer);
    if (!note || !answer_written_text(held->card, held->answer)) return;

    Card answered;
    deck::card_live_fields(answered, held->card);
    // The reason is chosen now, while the card is at hand, since a later `give_back` may name none
    // and then has only the entry's own to show.
    const auto reason =
        is_request_card(held->card) ? deck::stopped_waiting_reason : moved_on_reason;
    held->words = state.sessions->words.enter({.chat_id = *held->card.session_id,
                                               .text = *std::move(note),
                                               .reason = std::string(reason),
                                               .answered = std::move(answered),
                                               .stage = Words::Stage::Held});
    // Cleared only once the entry holds the text. From here on the bare answer lacks its note, so
    // whoever needs the whole answer asks `held_answer`.
    held->answer.note.reset();
}

Answer with_held_words(const CoreState& state, Answer answer, std::optional<Words::Id> words) {
    // With no id, or an id whose entry has left the record, the answer comes back just as it was
    // passed.
    if (const auto* entry = words ? state.sessions->words.find(*words) : nullptr) {
        answer.note = entry->text;
    }
    return answer;
}

Answer held_answer(const CoreState& state) {
    const auto& held = *state.store.held;
    return with_held_words(state, held.answer, held.words);
}

void hand_on_held_words(CoreState& state, std::optional<Words::Id> words) {
    auto& record = state.sessions->words;
    const auto* entry = words ? record.find(*words) : nullptr;
    if (entry && entry->stage == Words::Stage::Held) record.settle(*words);
}

Words::Id carry_on_held_reply(CoreState& state, const Card& answered, std::string text,
                              std::optional<Words::Id> words) {
    auto& record = state.sessions->words;
    // An entry taken over keeps its own text, and `text` goes unused. Otherwise a new entry is
    // made from `text`, and `answered` must then name a session.
    if (words && record.take_over(*words, std::string(deck::closed_reason))) return *words;
    Card shown;
    deck::card_live_fields(shown, answered);
    return record.enter({.chat_id = *answered.session_id,
                         .text = std::move(text),
                         .reason = std::string(deck::closed_reason),
                         .answered = std::move(shown),
                         .stage = Words::Stage::Sending});
}

void give_back_held_words(CoreState& state, std::string_view card_id, std::string_view reason) {
    if (const auto& held = state.store.held; held && held->card.id == card_id && held->words) {
        state.sessions->words.give_back(state, *held->words, reason);
    }
}

std::optional<HeldAnswer> held_answer_on(const Store& store, std::string_view card_id) {
    // The caller gets a copy, which stays good after the held answer is cleared, as when it is
    // passed on to `give_back_draft` as `unsent`.
    if (!store.held || store.held->card.id != card_id) return std::nullopt;
    return store.held;
}

void give_back_draft(CoreState& state, const Card& card, const std::optional<HeldAnswer>& unsent,
                     std::string_view reason) {
    if (!card.session_id) return;
    if (unsent && (unsent->words || answer_written_text(unsent->card, unsent->answer))) return;
    if (const auto draft = text::non_blank(card.draft)) {
        // Given back through the record, the notice is saved at once: the state file keeps the
        // draft of a request's card on its own, which would otherwise come back after a kill too.
        auto& words = state.sessions->words;
        const auto id = words.enter({.chat_id = *card.session_id,
                                     .text = std::string(*draft),
                                     .reason = std::string(reason),
                                     .answered = card,
                                     .stage = Words::Stage::Held});
        words.give_back(state, id);
    }
}

bool give_back_stray_held_words(CoreState& state) {
    auto& record = state.sessions->words;
    const auto& held = state.store.held;
    // The ids are gathered first, because giving an entry back changes the record that this loop
    // walks.
    std::vector<Words::Id> strays;
    for (const auto& [id, entry] : record.entries()) {
        // If the held answer names entry 7, and entries 5 and 7 are both at `Held`, only 5 is a
        // stray. With no held answer, or one without words, both are.
        if (entry.stage == Words::Stage::Held && (!held || held->words != id)) {
            strays.push_back(id);
        }
    }
    for (const auto id : strays) record.give_back(state, id);
    return !strays.empty();
}

}  // namespace pelko::sessions
