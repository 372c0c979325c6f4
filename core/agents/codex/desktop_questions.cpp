/*
 * Shows the questions that Codex asks in chats running outside Pelko as cards, and keeps the
 * answers until something takes them to Codex. A read picks the rollout under the core lock, lets
 * go of the lock while the reader catches up, then takes it again and checks that nothing moved
 * before it syncs. The sync retires closed questions first and shows new ones after, both on the
 * chat's entry in `state.codex->questions`. A reply's text lives in the sessions' words record,
 * and the question holds only its id. A reply whose question closes first goes back to the user on
 * a notice.
 */
#include "core/agents/codex/desktop_questions.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/question_book.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/held_words.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/store/answer_rules.h"
#include "core/store/answers.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::codex {

using codex_files::AsyncQuestion;
using codex_files::DesktopQuestionReader;
using codex_files::ThreadKind;

namespace {

bool works_outside_pelko(const SessionRecord& record) {
    return record.session.agent == AgentKind::Codex && !record.app_driven &&
           is_active(record.session.state);
}

/// A hook may name any file, so only Codex's own live rollouts are followed.
bool is_live_rollout(const Path& path, const Path& codex_home) {
    // A path with `..` is refused outright, so that `<live folder>/../other.jsonl` cannot count as
    // inside, however the folder test compares paths.
    return !contains(path, Path("..")) && path.extension() == ".jsonl" &&
           paths::is_inside(path, codex_files::live_rollouts_folder(codex_home));
}

/// The rollout to watch, for a chat that may be asking questions.
std::optional<Path> desktop_question_path(const Core& core, const CoreState& state,
                                          std::string_view chat_id) {
    // An empty result is more than "nothing to read": the readers below answer it by ending the
    // chat's questions. So a chat that closes, goes dormant or proves to be a helper run loses its
    // question cards at its next read.
    const auto* record = state.store.sessions.find(chat_id);
    if (state.shutting_down || !record || !works_outside_pelko(*record) || record->closed ||
        record->dormant || sessions::is_helper_run(state.store, chat_id)) {
        return std::nullopt;
    }
    const auto* hook = lookup(state.codex->hooks, chat_id);
    // A chat that no hook has told of passes. Once there is a hook entry, a requested stop or any
    // kind but these two ends the watch.
    if (hook && (hook->stop_requested ||
                 (hook->kind != ThreadKind::Desktop && hook->kind != ThreadKind::Other))) {
        return std::nullopt;
    }
    if (!record->transcript || !is_live_rollout(*record->transcript, core.config.codex_home)) {
        return std::nullopt;
    }
    return *record->transcript;
}

// Only the primary action can make a reply, so a dismissal gives nothing. With the title `Which
// port?` and a given text of `8080`, the result is `Reply to “Which port?”`, a line break and
// `8080`.
std::optional<std::string> reply_text(const Card& card, const Answer& answer) {
    const auto given =
        answer.action == "primary" ? chosen_options_text(card, answer) : std::nullopt;
    if (!given) return std::nullopt;
    return fmt::format("Reply to “{}”\n{}", card.title, *given);
}

/// The answer's entry, while the record still holds it. The question lets go of it.
std::optional<sessions::Words::Id> take_reply(const CoreState& state, DesktopQuestion& question) {
    // The id is cleared even when its entry has left the record, so a second call gives nothing. A
    // caller that wants the reply to go on waiting must set `question.reply` again.
    const auto id = std::exchange(question.reply, std::nullopt);
    return id && state.sessions->words.find(*id) ? id : std::nullopt;
}

/// The answer that `text` gives waits for Codex's next step, as the entry that the undo window held
/// it in (`held`) where that is still on record. A reply is saved the moment it comes or goes, so
/// that a crash neither loses nor repeats it.
void set_reply(Core& core, CoreState& state, std::string_view chat_id, DesktopQuestion& question,
               const Card& card, std::optional<std::string> text,
               std::optional<sessions::Words::Id> held) {
    using Stage = sessions::Words::Stage;
    auto& words = state.sessions->words;
    // A newer answer takes the place of the one before.
    if (const auto before = take_reply(state, question); before && before != held) {
        // When `before` is the held entry itself it must not be settled, because it is taken over
        // below under the same id.
        words.settle(*before);
    }
    // Without a text, as on a dismissal, the question is left with no reply, and the save below
    // still runs because an earlier one may have gone.
    if (text) {
        const std::string reason(sessions::moved_on_reason);
        if (held && words.take_over(*held, reason, Stage::NextStep)) {
            words.reword(*held, *std::move(text));
            question.reply = held;
        } else {
            Card answered;
            deck::card_live_fields(answered, card);
            question.reply = words.enter({.chat_id = std::string(chat_id),
                                          .text = *std::move(text),
                                          .reason = reason,
                                          .answered = std::move(answered),
                                          .stage = Stage::NextStep});
        }
    }
    core.persist_queue->note_urgent_change();
}

/// Gives the question's answer back, if it still waits, on a notice that says why.
void give_back_reply(Core& core, CoreState& state, DesktopQuestion& question,
                     std::string_view reason) {
    const auto id = take_reply(state, question);
    const auto reply = id ? state.sessions->words.settle(*id) : std::nullopt;
    // A question without a waiting reply posts no notice, so this can be called for a question
    // whether or not it was answered.
    if (!reply) return;
    post_unsent_entry(state, *reply, reason, wall_now());
    core.persist_queue->note_urgent_change();
}

/// The answers of `questions` that wait, as the first one's entry: the others join it, each on a
/// paragraph of its own.
std::optional<sessions::Words::Id> join_replies(CoreState& state,
                                                std::vector<DesktopQuestion>& questions) {
    // With three questions of which the last two have replies A and B, the first is passed over, A
    // becomes the joined entry, and B's text is appended to A before B is settled. The result is
    // A's id. The questions no longer hold their replies, so whoever called must see the joined
    // entry delivered.
    auto& words = state.sessions->words;
    std::optional<sessions::Words::Id> joined;
    for (auto& question : questions) {
        // `take_reply` gives only ids that are still on record, which is why the `find` below is
        // used without a check.
        const auto id = take_reply(state, question);
        if (!id) continue;
        if (!joined) {
            joined = id;
        } else if (words.append(*joined, words.find(*id)->text)) {
            // Settled only after its text has joined the first entry, so that the words are on
            // record throughout.
            words.settle(*id);
        }
    }
    return joined;
}

// The order matters. An answer still in the undo window first becomes the waiting reply, then the
// card and its draft go, and the last step gives back whatever reply waits by then, old or just
// made.
void close_codex_question(Core& core, CoreState& state, std::string_view chat_id,
                          DesktopQuestion& question, std::string_view reason) {
    const auto unsent = sessions::held_answer_on(state.store, question.card_id);
    if (const auto& held = state.store.held; held && held->card.id == question.card_id) {
        // What the undo window holds comes back as the reply that it would have sent.
        const auto card = held->card;
        // `card` and `words` are copies, because `held` refers into the store, which the calls
        // below are free to change.
        const auto words = held->words;
        if (auto text = reply_text(card, sessions::held_answer(state))) {
            set_reply(core, state, chat_id, question, card, std::move(text), words);
        }
        // This runs even when no reply came of the held answer, as with a dismissal, since its
        // words must leave the undo window all the same.
        sessions::hand_on_held_words(state, words);
    }
    if (const auto left = store_remove_card(state.store, question.card_id)) {
        sessions::give_back_draft(state, *left, unsent, reason);
    }
    give_back_reply(core, state, question, reason);
}

// The card's wording follows the road that the reply will take: with hooks it waits for Codex's
// next step, and without them it is sent as a chat message.
Card question_card(const std::string& chat_id, const AsyncQuestion& question, bool has_hooks) {
    Card card{
        .id = new_record_id("c"),
        .kind = CardKind::Question,
        .non_blocking = true,
        .session_id = chat_id,
        .agent = AgentKind::Codex,
        .created_at = rfc3339_ms(wall_now()),
        .title = question.title,
        .body = has_hooks ? "Codex gets your reply at its next step. Its question may stay open on "
                            "your computer."
                          : "Queues a chat reply for when Codex finishes this turn.",
        .primary = {.label = has_hooks ? "Send" : "Queue reply"},
        .secondary = {{{.id = "deny", .label = "Dismiss in Pelko"}}},
        .allow_note = true,
    };
    std::vector<CardOption> options;
    // The id is made from the size before the push, so the options Yes and No become `o1` and
    // `o2`.
    for (const auto& label : question.options) {
        options.push_back({.id = fmt::format("o{}", options.size() + 1), .label = label});
    }
    // With nothing to choose, a note is the only possible answer, so the primary button asks for
    // one.
    if (options.empty()) {
        card.primary.needs_note = true;
    } else {
        card.options = std::move(options);
    }
    return card;
}

/// A question that the user has seen before goes back to where it was, without a notification.
void place_card(Core& core, CoreState& state, Card card, const QuestionKey& key,
                const PersistedCodexQuestions& book) {
    // Set before the place is chosen, so that a parked card keeps its return time too.
    if (const auto* reminder = find_by(book.reminders, key, &QuestionReminder::key)) {
        card.return_at = reminder->at;
    }
    if (book.parked.contains(key)) {
        // A parked card goes straight to the skipped list and not through `store_add_card`, so its
        // session state and waiting id are set here.
        refresh_card_session_state(state.store, card);
        state.store.waiting_card_ids.insert(card.id);
        state.store.skipped.push_back(std::move(card));
        return;
    }
    // Announcing comes before the card is moved into the store, and is left out for a question
    // that was paused.
    if (!book.paused.contains(key)) deck::announce_new_card(core, state, card);
    store_add_card(state.store, std::move(card));
}

/// Takes away the questions that are no longer open. True when there were any.
bool retire_questions(Core& core, CoreState& state, const std::string& chat_id,
                      DesktopQuestions& entry, const DesktopQuestionReader& reader) {
    // The questions are over when the rollout has moved on or when the hooks have told of another
    // turn. With the entry on turn A and a hook turn of B, A's questions close even while the
    // rollout still shows A. Without a hook turn the second test compares the entry's turn with
    // itself and is false.
    const bool turn_changed =
        entry.turn != reader.turn() || entry.hook_turn.value_or(entry.turn) != entry.turn;
    const size_t count = entry.questions.size();
    for (auto& question : std::exchange(entry.questions, {})) {
        if (turn_changed) {
            close_codex_question(core, state, chat_id, question, question_closed_reason);
        } else if (contains(reader.open_questions(), question.asked)) {
            // The question is moved back whole, so its card id and waiting reply last from one
            // read to the next.
            entry.questions.push_back(std::move(question));
        } else {  // It was answered in Codex.
            give_back_reply(core, state, question, deck::answered_elsewhere_reason);
            const auto unsent = sessions::held_answer_on(state.store, question.card_id);
            sessions::give_back_held_words(state, question.card_id,
                                           deck::answered_elsewhere_reason);
            if (const auto left = store_remove_card(state.store, question.card_id)) {
                sessions::give_back_draft(state, *left, unsent, deck::answered_elsewhere_reason);
            }
        }
    }
    // Set only after the loop, since the test above needs the old turn and `show_new_questions`
    // needs the new one.
    entry.turn = reader.turn();
    // Questions can only drop out here, so a different count means that some did. A new turn with
    // no questions to close gives false.
    return entry.questions.size() != count;
}

/// Gives each open question a card, unless it has or had one. True when there were any.
bool show_new_questions(Core& core, CoreState& state, const std::string& chat_id,
                        DesktopQuestions& entry, const DesktopQuestionReader& reader,
                        bool has_hooks) {
    // A saved book counts only for the entry's own turn. For any other an empty book is used, so
    // that old keys hide no new question.
    const auto* known = lookup(state.store.codex_questions, chat_id);
    const auto book = known && known->turn == entry.turn ? *known : PersistedCodexQuestions();
    const size_t count = entry.questions.size();
    for (const auto& asked : reader.open_questions()) {
        const auto key_of = [](const DesktopQuestion& question) { return question.asked.key; };
        if (book.keys.contains(asked.key) || contains(entry.questions, asked.key, key_of)) continue;
        auto card = question_card(chat_id, asked, has_hooks);
        // Entered before the card is placed, because the card is moved away on the next line and
        // its id is needed here.
        entry.questions.push_back({asked, card.id});
        place_card(core, state, std::move(card), asked.key, book);
    }
    return entry.questions.size() != count;
}

/// A book of an earlier turn, while another one runs.
bool has_stale_book(const CoreState& state, const std::string& chat_id, std::string_view turn) {
    // While the rollout has shown no turn yet there is nothing to compare, and the saved book is
    // left alone.
    const auto* book = lookup(state.store.codex_questions, chat_id);
    return book && !turn.empty() && book->turn != turn;
}

void sync_questions(Core& core, CoreState& state, const std::string& chat_id,
                    DesktopQuestions& entry) {
    // Retiring must come first: it brings `entry.turn` up to the reader's, and the hook test, the
    // book and the replies below all go by that turn.
    const auto& reader = entry.feed->reader;
    bool changed = retire_questions(core, state, chat_id, entry, reader);
    // Until the rollout shows the turn that the hooks told of, its questions are an older turn's.
    if (entry.hook_turn.value_or(entry.turn) == entry.turn) {
        // The record is there, because `desktop_question_path` found it under this same lock.
        const bool has_hooks = state.store.sessions.find(chat_id)->interjectable;
        changed |= show_new_questions(core, state, chat_id, entry, reader, has_hooks);
        if (const auto replies =
                has_hooks ? std::nullopt : take_question_replies(state, chat_id, entry.turn)) {
            // Without hooks no next step would fetch the reply, so it goes out as the chat's next
            // message. With hooks it stays on its question until `take_question_replies` is called
            // for it.
            const auto text = state.sessions->words.find(*replies)->text;
            send_next_message(core, state, chat_id, text, *replies);
            changed = true;
        }
    }
    if (changed) {
        publish_core_change(core, state);
        signal_thread_changed(core, chat_id);
    } else if (has_stale_book(state, chat_id, reader.turn())) {
        queue_state_persist(core, state);  // The saved book is rebuilt for the running turn.
    }
}

}  // namespace

void read_codex_questions(Core& core, const std::string& chat_id) {
    const auto end_questions = [&](CoreState& state) {
        if (remove_codex_question(core, state, chat_id)) publish_core_change(core, state);
    };
    auto before = core.lock();
    const auto rollout = desktop_question_path(core, before, chat_id);
    if (!rollout) return end_questions(before);
    // `[]` makes the entry on a chat's first read. The copied `feed` serves while the lock is
    // released, and later tells whether the entry is still the same one.
    const auto feed = before->codex->questions[chat_id].feed;
    const auto thread_id = thread_id_of(before, chat_id);
    before.unlock();

    // The gate is held until the function returns, so the reader stays unchanged while the sync
    // uses it. Its holder takes the core lock below, so waiting for the gate with that lock held
    // could block both for good.
    const auto turn_to_read = feed->gate.acquire();
    const auto read = run_blocking([&] { return feed->reader.catch_up(*rollout, thread_id); });

    auto state = core.lock();
    const auto current = desktop_question_path(core, state, chat_id);
    if (!current) return end_questions(state);
    auto* entry = lookup(state->codex->questions, chat_id);
    // The chat may have changed its rollout, or its entry may have been removed or replaced,
    // during the read. Such a result is dropped and no card is touched.
    if (current != rollout || !entry || entry->feed != feed) return;
    // A failed read ends the questions, as for a chat that no longer qualifies, so that waiting
    // replies come back to the user.
    read ? sync_questions(core, state, chat_id, *entry) : end_questions(state);
}

void read_all_codex_questions(Core& core) {
    IdSet chat_ids;
    {
        const auto state = core.lock();
        for (const auto& record : state->store.sessions) {
            if (works_outside_pelko(record)) chat_ids.insert(record.id());
        }
        // Chats with an entry are read even when they no longer qualify, since it is that read
        // which ends their questions and returns their replies.
        for (const auto& [chat_id, entry] : state->codex->questions) chat_ids.insert(chat_id);
    }
    // The lock is released by now, as it must be, because the read takes it itself.
    for (const auto& chat_id : chat_ids) read_codex_questions(core, chat_id);
}

void answer_desktop_question(Core& core, CoreState& state, const Card& card, const Answer& answer,
                             Timestamp now, std::optional<sessions::Words::Id> words) {
    const auto chat_id = card.session_id.value_or("");
    auto* entry = lookup(state.codex->questions, chat_id);
    auto* question =
        entry ? find_by(entry->questions, card.id, &DesktopQuestion::card_id) : nullptr;
    auto reply = reply_text(card, answer);
    if (answer.action == "deny" && words) {
        // A note written on the dismissal has no road to Codex.
        const auto* note = state.sessions->words.find(*words);
        if (note && note->stage == sessions::Words::Stage::Held && !text::is_blank(note->text))
            state.sessions->words.give_back(state, *words, dismissed_reason);
    }
    if (!question) {
        // Its question has gone meanwhile, and so the reply can no longer reach Codex.
        if (!reply) return;
        // A passing question with just the card's id lets the reply be recorded and given back by
        // the same two steps as any other.
        DesktopQuestion gone{.card_id = card.id};
        set_reply(core, state, chat_id, gone, card, std::move(reply), words);
        return give_back_reply(core, state, gone, question_closed_reason);
    }
    // A dismissal goes on without a reply and drops an earlier one. Any other answer without a
    // text changes nothing, and the question is not filed as done.
    if (!reply && answer.action != "deny") return;
    set_reply(core, state, chat_id, *question, card, std::move(reply), words);
    // The question itself stays in `entry->questions`, where it keeps the reply until that is
    // taken or the question closes.
    file_codex_question(state.store, chat_id, entry->turn, question->asked.key, QuestionPlace::Done,
                        now);
}

std::optional<sessions::Words::Id> take_question_replies(CoreState& state, std::string_view chat_id,
                                                         std::string_view turn) {
    auto* entry = lookup(state.codex->questions, chat_id);
    // An empty turn matches nothing, not even an entry that has no turn yet.
    if (!entry || turn.empty() || turn != entry->turn) return std::nullopt;
    return join_replies(state, entry->questions);
}

std::optional<sessions::Words::Id> take_all_question_replies(CoreState& state,
                                                             std::string_view chat_id) {
    auto* entry = lookup(state.codex->questions, chat_id);
    return entry ? join_replies(state, entry->questions) : std::nullopt;
}

void set_question_hook_turn(Core& core, CoreState& state, const std::string& chat_id,
                            const std::string& turn) {
    // With the entry on turn A and a prompt that begins B, A's questions close and their replies
    // come back. The removal leaves `entry` dangling, so the last line looks the chat up anew and
    // makes a fresh entry, which shows no cards until the rollout reaches B.
    const auto* entry = lookup(state.codex->questions, chat_id);
    if (entry && entry->turn != turn) remove_codex_question(core, state, chat_id);
    state.codex->questions[chat_id].hook_turn = turn;
}

bool remove_codex_question(Core& core, CoreState& state, const std::string& chat_id,
                           std::string_view reason) {
    // Taken out of the map before its questions close, so that a read under way finds the entry
    // gone and drops its result.
    auto entry = state.codex->questions.extract(chat_id);
    if (!entry) return false;
    for (auto& question : entry.mapped().questions)
        close_codex_question(core, state, chat_id, question, reason);
    // Closing leaves the list itself as it was, so it still tells whether there were questions.
    return !entry.mapped().questions.empty();
}

}  // namespace pelko::codex
