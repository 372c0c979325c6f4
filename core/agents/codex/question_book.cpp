/*
 * Files the questions of a chat's current turn by what became of them, so that a saved book can
 * put each back. `file` does all the filing. `file_codex_question` and `file_open_questions` apply
 * it to the store's books, while `save_codex_questions` reads the live state as const and changes
 * only the `Persisted` it is given.
 */
#include "core/agents/codex/question_book.h"

#include "base/utility.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/store/cards.h"

namespace pelko::codex {

namespace {

/// A book is about one turn, and starts afresh for the next.
void file(PersistedCodexQuestions& book, const std::string& turn, const QuestionKey& key,
          QuestionPlace place, Timestamp when) {
    if (book.turn != turn) book = {.turn = turn};
    book.updated = when;
    // The key leaves these places before the switch files it anew, so it is never both paused and
    // parked. `keys` is not cleared: a key once done stays there for the turn.
    book.paused.erase(key);
    book.parked.erase(key);
    std::erase_if(book.reminders, [&](const auto& reminder) { return reminder.key == key; });
    switch (place) {
        case QuestionPlace::Done:
            book.keys.insert(key);
            break;
        case QuestionPlace::InDeck:
            book.paused.insert(key);
            break;
        case QuestionPlace::Skipped:
            book.parked.insert(key);
            break;
    }
}

void save_reminder(Persisted& saved, const std::string& chat_id, const std::string& turn,
                   const QuestionKey& key, const Card& card) {
    const auto* known = lookup(saved.codex_questions, chat_id);
    // Read before `file` runs, which erases the key's reminder.
    const bool had_reminder =
        known && known->turn == turn && contains(known->reminders, key, &QuestionReminder::key);
    // Returning here also keeps `operator[]` below from creating an empty book.
    if (!card.return_at && !had_reminder) return;

    auto& book = saved.codex_questions[chat_id];
    // A card whose reminder is gone is filed as in the deck again. An unreadable creation time
    // falls back on `book.updated`, read before `file` can reset the book.
    file(book, turn, key, card.return_at ? QuestionPlace::Skipped : QuestionPlace::InDeck,
         parse_rfc3339(card.created_at).value_or(book.updated));
    // Added only after `file` has dropped the old one, so a key has one reminder at most.
    if (card.return_at) book.reminders.push_back({key, *card.return_at});
}

}  // namespace

void file_codex_question(Store& store, const std::string& chat_id, const std::string& turn,
                         const QuestionKey& key, QuestionPlace place, Timestamp now) {
    file(store.codex_questions[chat_id], turn, key, place, now);
}

void file_open_questions(CoreState& state, const std::string& chat_id, Timestamp now) {
    const auto* entry = lookup(state.codex->questions, chat_id);
    if (!entry) return;
    auto& store = state.store;
    for (const auto& question : entry->questions) {
        // A card in neither list counts as done.
        const auto place =
            contains(store.skipped, question.card_id, &Card::id) ? QuestionPlace::Skipped
            : contains(store.deck, question.card_id, &Card::id)  ? QuestionPlace::InDeck
                                                                 : QuestionPlace::Done;
        file_codex_question(store, chat_id, entry->turn, question.asked.key, place, now);
    }
}

void save_codex_questions(const CoreState& state, Persisted& saved) {
    for (const auto& [chat_id, entry] : state.codex->questions) {
        for (const auto& question : entry.questions) {
            if (const auto* card = find_card(state.store, question.card_id)) {
                save_reminder(saved, chat_id, entry.turn, question.asked.key, *card);
            }
        }
    }
    // The answers themselves are saved from their entries in the record of what the user wrote,
    // with the other words that wait for an agent's next step (`sessions::save_hook_texts`).
    save_unsent_messages(state, saved);
}

}  // namespace pelko::codex
