/*
 * Drives the Claude Code process of one chat: it starts turns, passes on what the user writes, and
 * accounts for each note until it is taken or given back. A new note starts a turn when none is
 * running, is written at once but queued while one runs, and is held unwritten during an
 * interrupt. A note lives in two places, as an item of the thread and as an entry in the record of
 * words, and both must be kept in step. Steps that close such an entry gather in `settled_notes`
 * whether anything was settled.
 */
#include "core/agents/claude/driven_chat.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/state.h"
#include "core/deck/finished_cards.h"
#include "core/follow_ups/delivery.h"
#include "core/sessions/live_items.h"
#include "core/sessions/state.h"
#include "core/sessions/upcalls.h"
#include "core/state/prompts_given.h"
#include "core/store/sessions.h"

namespace pelko::claude {

// One matching route is enough, so a request that can also be answered elsewhere still counts.
bool is_own_request(const sessions::OpenRequest& open) {
    return contains(open.routes, sessions::RouteKind::ClaudeControl, &sessions::AnswerRoute::kind);
}

std::string tool_item_id(std::string_view call_id) {
    return fmt::format("tool-{}", call_id);
}

std::optional<DrivenChat> DrivenChat::find(Core& core, CoreState& state, std::string_view chat_id) {
    auto* process = lookup(state.claude->processes, chat_id);
    if (!process) return std::nullopt;
    return DrivenChat(core, state, chat_id, *process);
}

void DrivenChat::send_note(std::string text, SendMode mode,
                           std::optional<sessions::Words::Id> words,
                           std::optional<std::string> follow_up) {
    // A second interrupting note finds `interrupting` set and skips this block; it is only held
    // behind the first.
    if (mode == SendMode::Interrupt && process.turn_running && !process.interrupting) {
        // The message goes in the place of the requests that the turn holds open: Claude Code
        // would cut short, as it ran, a call that an answer on one of them allowed.
        refuse_requests(deck::message_instead_reason);
        process.interrupt(ClaudeProcess::QueuedNotes::Keep);
        hide_waiting_pickup();
        sessions::show_stopped(thread());
    }
    if (process.interrupting) {
        // It is shown as the user's at once, but Claude Code gets it only when
        // `begin_turn_with_next_note` moves it to the queue.
        process.held.push_back(
            show_note(ThreadRole::User, std::move(text), words, std::move(follow_up)));
    } else if (process.turn_running) {
        write_note(process.queued.emplace_back(
            show_note(ThreadRole::Queued, std::move(text), words, std::move(follow_up))));
        // The new item now stands below the waiting line, so that line has to move to the end
        // again.
        if (process.pickup_deadline) show_waiting_pickup();
    } else {
        begin_turn_with(std::move(text), words, std::move(follow_up));
    }
}

void DrivenChat::stop() {
    if (!process.input_open) return;
    // What the user wrote on a question of such a request comes back as a note that the stop
    // left unsent.
    refuse_requests(deck::stopped_before_note_reason);

    if (process.turn_running) {
        // The first stop sets the deadline. Stopping again during the same wait does not put it
        // off.
        if (!process.stop_deadline)
            process.stop_deadline = steady_now() + core.config.claude_session_wait;
        process.wake_driver->raise();
        process.interrupt(ClaudeProcess::QueuedNotes::Cancel);
    } else if (process.queued.empty()) {
        // With no turn running, the input closes only if the queue is empty, because queued notes
        // have already been written to the process.
        close();
    }
    hide_waiting_pickup();
    // The list is emptied before the notes go back, so a later turn cannot send what the user has
    // been given again.
    give_back_stopped(std::exchange(process.held, {}));
    sessions::show_stopped(thread());
    set_state(SessionState::Idle);
}

// Settles only the requests that `is_own_request` picks. An interrupt and a stop both come through
// here and differ in the reason they pass.
void DrivenChat::refuse_requests(std::string_view unheard) {
    sessions::settle_requests(
        state, id, is_own_request,
        sessions::Deny{.message = "The user stopped this from Pelko.", .interrupt = true}, unheard);
}

void DrivenChat::close() {
    process.close_input();
    if (auto* known = record()) known->closed = true;
}

void DrivenChat::begin_turn() {
    // Each turn takes a new number, so that a late report on the sign-in from an older run cannot
    // override it.
    process.auth_seq = claude_auth_next_seq(core);
    process.background_resume = false;
    process.tasks.drop_pending_calls();
    process.turn_running = true;
    // The note of the turn before counts as delivered from here on. Callers must set their own
    // `turn_note` after this, or the new note would be settled in its place.
    settle_turn_note();
    set_state(SessionState::Working);
}

void DrivenChat::begin_turn_with(std::string text, std::optional<sessions::Words::Id> words,
                                 std::optional<std::string> follow_up) {
    begin_turn();
    process.awaited = process.turn_note =
        show_note(ThreadRole::User, std::move(text), words, std::move(follow_up));
    process.awaited_is_picked_up = process.turn_note_is_echoed = false;
    // Set once, by the first note that starts a turn this way, and kept: `without_routine_prompt`
    // later recognizes a routine's prompt by it.
    if (!process.opening_note) process.opening_note = process.awaited->words;
    write_note(*process.awaited);
}

// There must be a note to take: one in the queue, or a held one while the input is open. Held
// notes are written now and go behind the queued ones: with A queued and B and C held, the turn
// takes A and leaves B and C in the queue.
void DrivenChat::begin_turn_with_next_note() {
    if (process.input_open) {
        for (auto& note : std::exchange(process.held, {})) {
            write_note(process.queued.emplace_back(std::move(note)));
        }
    }
    begin_turn();
    process.awaited = process.turn_note = std::move(process.queued.front());
    process.awaited_is_picked_up = process.turn_note_is_echoed = false;
    process.queued.pop_front();
    // No write follows, because the note was written when it joined the queue. What remains is to
    // wait for a sign that Claude Code took it up.
    process.expect_pickup(core.config.claude_session_wait);
    show_waiting_pickup();
}

bool DrivenChat::note_pickup() {
    process.awaited_is_picked_up = true;
    // Taking the deadline away makes only the first call after a wait return true; later ones just
    // leave the flag set.
    if (!std::exchange(process.pickup_deadline, std::nullopt)) return false;
    hide_waiting_pickup();
    if (process.awaited) promote_item(process.awaited->item_id);
    return true;
}

bool DrivenChat::takes_follow_ups() const {
    // A held note goes first. This also means that a follow-up held at the end of a turn blocks
    // the next one.
    return process.input_open && process.turn_running && process.held.empty();
}

bool DrivenChat::deliver_follow_up_at_step() {
    if (!takes_follow_ups() || process.interrupting) return false;
    auto due = follow_ups::take_due_follow_up(state, id, follow_ups::Moment::Step);
    // With a turn running and no interrupt, `send_note` takes its queued branch, so this starts no
    // turn.
    if (due) send_note(std::move(due->text), SendMode::NextStep);
    return due.has_value();
}

void DrivenChat::deliver_follow_up_at_turn_end() {
    using follow_ups::Moment;
    if (!takes_follow_ups()) return;
    const auto moment = process.interrupting ? Moment::Interrupted : Moment::TurnEnd;
    if (auto due = follow_ups::take_due_follow_up(state, id, moment)) {
        // Held rather than written: `begin_turn_with_next_note` writes it when the next turn
        // starts.
        process.held.push_back(show_note(ThreadRole::Queued, std::move(due->text)));
    }
}

UserNote DrivenChat::show_note(ThreadRole role, std::string text,
                               std::optional<sessions::Words::Id> words,
                               std::optional<std::string> follow_up) {
    auto item_id = sessions::add_live_item(state, id, role, text).id;
    auto& record = state.sessions->words;
    // Words that already have an entry keep it, so the same text is not recorded twice. If that
    // entry can no longer be taken over, a new one is made.
    if (!words || !record.take_over(*words, std::string(deck::ended_turn_reason))) {
        words = record.enter({.chat_id = std::string(id),
                              .text = std::move(text),
                              .reason = std::string(deck::ended_turn_reason),
                              .stage = sessions::Words::Stage::Sending,
                              .follow_up = std::move(follow_up)});
    }
    return {.uuid = new_uuid(), .words = *words, .item_id = std::move(item_id)};
}

void DrivenChat::write_note(const UserNote& note) {
    // The text comes from the record, through the id in the note. If the entry is gone, the
    // process still gets the note, with empty text, but no prompt is noted as given.
    const auto* entry = state.sessions->words.find(note.words);
    const auto text = entry ? std::string_view(entry->text) : std::string_view();
    process.write_note(note, text);
    if (text::is_blank(text)) return;
    note_given_prompt(state, state.claude->given_prompts, id, text, {note.words});
    // Claude Code writes it down before it answers: a kill meanwhile must not make it typing.
    ++state.claude->prompts_noted;
}

void DrivenChat::note_taken(const UserNote& note) {
    // The turn's own note is only marked here; its entry stays open until the next turn settles it
    // or it is given back. Other notes are delivered at once.
    if (process.turn_note && process.turn_note->words == note.words) {
        process.turn_note_is_echoed = true;
    } else {
        settled_notes |= state.sessions->words.delivered(note.words);
    }
}

// Without `past`, each shown denial counts as taken. Otherwise the same agent must have moved to
// another response: if `past` is response 7 of agent a, a denial in a's response 6 is past, while
// one in response 7, or in a response of agent b, stays.
void DrivenChat::went_on(const ModelResponse* past) {
    std::erase_if(process.shown_denials, [&](const UserNote& note) {
        const auto* response = lookup(process.responses_of_calls, note.uuid);
        // A call that Claude Code never showed leaves its response unknown.
        const bool is_past =
            !past || !response || (past->agent == response->agent && past->id != response->id);
        if (!is_past) return false;
        note_taken(note);
        process.responses_of_calls.erase(note.uuid);
        return true;
    });
}

void DrivenChat::ended_past(const std::set<std::string>& written) {
    // It may have written down one that it was handed, and ended before it showed so. The rest of
    // those come back with what it was handed and had not taken.
    std::erase_if(process.denials, [&](const UserNote& note) {
        if (!written.contains(note.uuid)) return false;
        note_taken(note);
        return true;
    });
    // These leave the list either way: taken if their id was written down, else back to the user.
    for (const UserNote& note : std::exchange(process.shown_denials, {})) {
        if (written.contains(note.uuid)) {
            note_taken(note);
        } else {
            settled_notes |=
                state.sessions->words.give_back(state, note.words, deck::session_gone_reason);
        }
    }
}

void DrivenChat::settle_turn_note() {
    if (auto note = std::exchange(process.turn_note, std::nullopt))
        settled_notes |= state.sessions->words.delivered(note->words);
}

void DrivenChat::promote_item(std::string_view item_id) {
    auto* item = sessions::find_live_item(thread(), item_id);
    if (item && item->role == ThreadRole::Queued) item->role = ThreadRole::User;
}

void DrivenChat::mark_not_sent(const std::vector<UserNote>& notes) {
    for (const UserNote& note : notes) {
        if (auto* item = sessions::find_live_item(thread(), note.item_id))
            sessions::mark_not_sent(*item);
    }
}

std::string DrivenChat::settle_notes(const std::vector<UserNote>& notes) {
    forget_given(notes);
    return take_out(notes);
}

void DrivenChat::give_back(const std::vector<UserNote>& notes, std::string_view reason) {
    forget_given(notes);
    return_to_user(notes, reason);
}

// Differs from `give_back` in that the prompts stay among those noted as given.
void DrivenChat::give_back_on_close(const std::vector<UserNote>& notes) {
    return_to_user(notes, deck::closed_reason);
}

void DrivenChat::forget_given(const std::vector<UserNote>& notes) {
    std::vector<std::uint64_t> words;
    std::ranges::transform(notes, std::back_inserter(words), &UserNote::words);
    forget_prompts_carrying(state.claude->given_prompts, id, words);
}

std::string DrivenChat::take_out(const std::vector<UserNote>& notes) {
    auto& words = state.sessions->words;
    // The texts must be joined before the loop, which settles the entries that hold them.
    auto written = joined_texts(words, notes);
    for (const UserNote& note : notes) {
        settled_notes |= words.settle(note.words).has_value();
        // Otherwise the next turn would count a note as delivered that has been taken out.
        if (process.turn_note && process.turn_note->words == note.words) process.turn_note.reset();
    }
    return written;
}

void DrivenChat::return_to_user(const std::vector<UserNote>& notes, std::string_view reason) {
    mark_not_sent(notes);
    // A reply to a card comes back on a notice of its own, which shows that card.
    auto& words = state.sessions->words;
    for (const UserNote& note : notes) {
        const auto* entry = words.find(note.words);
        if (!entry || !entry->answered) continue;
        // This has to come before `take_out`, which would settle the reply along with the plain
        // notes.
        settled_notes |= words.give_back(state, note.words, reason);
        if (process.turn_note && process.turn_note->words == note.words) process.turn_note.reset();
    }
    const auto written = take_out(notes);
    // Nothing is left to post when, for example, each note was a reply to a card.
    if (written.empty()) return;
    deck::post_undelivered_reply(state, id, reason, written, now);
    deck::redeliver_for_chat(state, id);
}

void DrivenChat::give_back_stopped(const std::vector<UserNote>& notes) {
    give_back(without_routine_prompt(notes), deck::stopped_before_note_reason);
}

// A routine's prompt was not typed by the user, so it is settled and marked as not sent instead of
// coming back. Of the prompt and a later "also check the logs", only the second is returned.
std::vector<UserNote> DrivenChat::without_routine_prompt(std::vector<UserNote> notes) {
    if (!process.opening_note || !sessions::is_routine_run(state, id)) return notes;
    const auto prompt = std::ranges::find(notes, *process.opening_note, &UserNote::words);
    if (prompt == notes.end()) return notes;
    // Copied first, since erasing makes the iterator invalid.
    const std::vector<UserNote> dropped{*prompt};
    notes.erase(prompt);
    mark_not_sent(dropped);
    settle_notes(dropped);
    return notes;
}

void DrivenChat::show_waiting_pickup() {
    // Keeps at most one such line, and at the end of the thread: one already last stays, one
    // further up is removed and added anew.
    if (!thread().empty() && thread().back().id == agent_files::waiting_pickup_id) return;
    hide_waiting_pickup();
    auto& item = sessions::add_live_item(state, id, ThreadRole::Activity,
                                         "Waiting for Claude to pick up your note");
    // The fixed id replaces the item's own, and is how `hide_waiting_pickup` finds the line again.
    item.id = agent_files::waiting_pickup_id;
    item.live = true;
}

void DrivenChat::hide_waiting_pickup() {
    std::erase_if(thread(),
                  [](const auto& item) { return item.id == agent_files::waiting_pickup_id; });
}

std::vector<ThreadItem>& DrivenChat::thread() {
    return sessions::live_items(state, id);
}

void DrivenChat::set_state(SessionState new_state) {
    set_session_state(state.store, id, new_state, now);
}

}  // namespace pelko::claude
