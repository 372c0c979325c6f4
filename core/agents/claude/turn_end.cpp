#include "core/agents/claude/turn_end.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/claude/sign_in.h"
#include "core/agents/claude/state.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/messages/failures.h"
#include "core/messages/gist.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/sessions/upcalls.h"
#include "core/state/persist_queue.h"
#include "core/store/cards.h"

namespace pelko::claude {
namespace {

constexpr size_t quoted_error_lines = 3;
constexpr std::string_view in_history_text =
    "The message that the turn began with is in the chat's history, and Claude Code reads it when "
    "the chat goes on.";

struct TurnResult {
    std::string_view text;
    bool is_error = false;
};

/// A card in Pelko's own words, in place of a message of the agent's. What the user wrote, which
/// never reached the agent, comes back on it, and keeps it past the chat's next turn.
void post_failure(DrivenChat& chat, std::string title, std::string body,
                  std::string_view written = {}) {
    erase_id(chat.state.chats.last_messages, chat.id);
    auto card = deck::finished_turn_card(new_record_id("c"), chat.now, chat.id, "",
                                         deck::Replies::Impossible);
    card.title = std::move(title);
    card.body = written.empty() ? std::move(body)
                                : fmt::format("{} {}{}”", body, deck::written_text_lead, written);
    deck::push_card(chat.state, std::move(card),
                    written.empty() ? deck::OnNextTurn::Replace : deck::OnNextTurn::Keep);
}

bool is_sign_in_failure(std::string_view error) {
    const auto lower = text::to_lower(error);
    return lower.contains("login") || lower.contains("api key") || lower.contains("authenticat");
}

/// The note that the turn began with went no further than Claude Code, and the notes that Pelko
/// still holds for it would fail in the same way: they come back on the card that asks for the
/// sign-in. Claude Code wrote the note into the chat's history when it echoed it, though, and the
/// model reads it there when the chat goes on: that one stays where it is, and the card says so.
/// So do the notes already on Claude Code's input: it goes on to a turn of its own for each, which
/// fails as this one did once it has written the note into the history.
void ask_to_sign_in(DrivenChat& chat) {
    const auto& turn_note = chat.process.turn_note;
    const bool is_in_history = turn_note && chat.process.turn_note_is_echoed;
    std::vector<UserNote> notes;
    if (turn_note && !is_in_history) notes.push_back(*turn_note);
    std::ranges::move(std::exchange(chat.process.held, {}), std::back_inserter(notes));
    chat.mark_not_sent(notes);
    const auto written = chat.settle_notes(notes);
    auto [title, body] = sign_in_request(chat.core, chat.process.account_id);
    if (is_in_history) body = fmt::format("{} {}", body, in_history_text);
    post_failure(chat, std::move(title), std::move(body), written);
}

/// A routine's run ends with its report, or with the notice that it did not run.
bool report_routine_turn(DrivenChat& chat, const TurnResult& result, bool signed_out) {
    using sessions::RunEnding;
    sessions::RunEnd end{.ending = signed_out        ? RunEnding::SignedOut
                                   : result.is_error ? RunEnding::Failed
                                                     : RunEnding::Finished};
    if (signed_out) end.account_name = claude_account_name(chat.core, chat.process.account_id);
    return sessions::end_routine_turn(chat.core, chat.state, chat.id, result.text, end, chat.now);
}

/// A turn that failed before Claude Code echoed the note that it began with never took that note:
/// it comes back, rather than count as delivered when the turn is settled.
void give_back_unechoed_turn_note(DrivenChat& chat) {
    const auto& turn_note = chat.process.turn_note;
    if (!turn_note || chat.process.turn_note_is_echoed) return;
    const std::vector<UserNote> notes{*turn_note};
    chat.mark_not_sent(notes);
    const auto written = chat.settle_notes(notes);
    if (!written.empty()) {
        deck::session_ended_card(chat.state, chat.id, deck::ended_turn_reason, written, chat.now);
    }
}

void report_turn(DrivenChat& chat, const TurnResult& result) {
    auto& process = chat.process;
    if (result.is_error && is_sign_in_failure(result.text)) {
        mark_claude_account_signed_out(chat.core, process.account_id, process.auth_seq);
        if (report_routine_turn(chat, result, true)) {
            process.sign_in_failed = true;
            return;
        }
        // Notes that Claude Code had queued fail in the same way.
        if (!std::exchange(process.sign_in_failed, true)) ask_to_sign_in(chat);
        return chat.set_state(SessionState::Finished);
    }
    if (result.is_error && messages::looks_like_usage_limit(result.text)) {
        mark_claude_account_out_of_usage(chat.core, process.account_id);
    }
    chat.state.chats.last_messages[std::string(chat.id)] = result.text;
    if (report_routine_turn(chat, result, false)) return;
    sessions::finish_turn(chat.core, chat.state, chat.id, result.text, std::nullopt, chat.now);
}

void tidy_thread(DrivenChat& chat, bool all_notes_were_taken) {
    chat.hide_waiting_pickup();
    chat.process.running_tools.clear();
    for (auto& item : chat.thread()) {
        item.live.reset();
        if (all_notes_were_taken && item.role == ThreadRole::Queued) item.role = ThreadRole::User;
    }
}

void go_on_or_close(DrivenChat& chat, bool turn_went_well) {
    auto& process = chat.process;
    const bool will_resume = std::exchange(process.background_resume, false);
    if (process.sign_in_failed) {
        chat.close();
        chat.give_back(std::exchange(process.held, {}), deck::signed_out_reason);
        // Claude Code has read those, and takes each up in a turn of its own.
        if (!process.queued.empty()) chat.begin_turn_with_next_note();
    } else if (!process.queued.empty()) {
        chat.begin_turn_with_next_note();
    } else if (turn_went_well && will_resume) {
        process.expect_pickup(chat.core.config.claude_session_wait);
    } else if (!turn_went_well || !process.has_background_tasks) {
        chat.close();
    }
}

/// A follow-up that was resumed while the process wound down is about to start the next one.
bool follow_up_awaits_next_process(DrivenChat& chat) {
    const auto* queue = lookup(chat.state.chats.follow_ups, chat.id);
    return !chat.process.input_open && chat.record() && !is_active(chat.record()->session.state) &&
           queue && !queue->items.empty() && queue->items.front().status == FollowUpStatus::Sending;
}

/// It exited of itself: whatever it had shown, it had written down. A result proves as much only
/// of what it showed before it, which the result itself settles: an earlier turn's result tells
/// nothing of the turn that a kill or a crash cut short. Nor does a clean exit that answered
/// Pelko's own signal, which may have come before it wrote down what it showed.
bool ended_of_itself(const ProcessEnd& end) {
    return end.status.succeeded() && !end.was_terminated;
}

/// An end that tells of no fault: a clean exit, which may have answered Pelko's signal, or a stop,
/// an interrupt or Pelko's closing, which may also have cut it short.
bool ended_in_order(const DrivenChat& chat, const ProcessEnd& end) {
    const auto& process = chat.process;
    const bool was_done = process.had_result && (!process.turn_running || !process.input_open);
    return end.status.succeeded() || was_done || process.interrupting || process.sign_in_failed ||
           chat.state.shutting_down;
}

std::string error_lines(const ProcessEnd& end) {
    auto lines = text::lines(end.error_output);
    if (lines.size() > quoted_error_lines)
        lines.erase(lines.begin(), lines.end() - quoted_error_lines);
    return text::join(lines, " ");
}

std::string exit_detail(const ProcessEnd& end) {
    const auto said = error_lines(end);
    return text::is_blank(said)
               ? fmt::format("It exited with code {}.", end.status.code.value_or(-1))
               : messages::finished_turn_summary(said).headline;
}

void report_process_end(DrivenChat& chat, const ProcessEnd& end,
                        const std::set<std::string>& denials_written) {
    auto& process = chat.process;
    const bool in_order = ended_in_order(chat, end);
    // The message that it was started for comes back on the card that tells why it broke off.
    const bool broke_off_on_awaited =
        !in_order && process.awaited && !process.awaited_is_picked_up && !process.pickup_deadline;
    // What it showed that it refused counts as written down after an end of its own. A crash, a
    // kill or an exit on Pelko's signal, which a stop or Pelko's closing may have led to, may have
    // come before it wrote it: then its transcript tells, as after a kill of Pelko.
    if (ended_of_itself(end)) {
        chat.went_on();
    } else {
        chat.ended_past(denials_written);
    }
    const auto unsent = chat.without_routine_prompt(process.take_unsent_notes());
    chat.mark_not_sent(unsent);
    const auto written = chat.settle_notes(unsent);
    // Claude Code has the one that it was at work on.
    chat.settle_turn_note();
    if (sessions::is_routine_run(chat.state, chat.id)) {
        // What the user typed into the run's chat is theirs all the same.
        if (!written.empty()) {
            deck::post_undelivered_reply(chat.state, chat.id, deck::ended_turn_reason, written,
                                         chat.now);
            deck::redeliver_for_chat(chat.state, chat.id);
        }
        // A routine whose turn never finished did not run.
        sessions::settle_routine_chat(chat.core, chat.state, chat.id, end.status.code,
                                      error_lines(end), chat.now);
        return;
    }

    if (!written.empty() && !(broke_off_on_awaited && unsent.size() == 1)) {
        deck::session_ended_card(chat.state, chat.id, deck::ended_turn_reason, written, chat.now);
    } else if (!in_order) {
        post_failure(chat,
                     process.had_result || process.alive
                         ? "Claude Code stopped during the turn."
                         : "Claude Code stopped before it could start.",
                     exit_detail(end), written);
    } else {
        const auto cards = cards_for_session(chat.state.store, chat.id);
        if (process.pickup_deadline && contains(cards, CardKind::Finished, &Card::kind)) {
            chat.set_state(SessionState::Finished);
        }
        deck::redeliver_for_chat(chat.state, chat.id);
    }
}

}  // namespace

void end_driven_turn(DrivenChat& chat, const json::Value& message) {
    auto& process = chat.process;
    const TurnResult result{message["result"].string_or(), message["is_error"].is_true()};
    if (result.is_error && !process.interrupting && !is_sign_in_failure(result.text)) {
        give_back_unechoed_turn_note(chat);
    }
    if (result.is_error && !process.interrupting) {
        sessions::release_session_notes(chat.state, chat.id);
    } else {
        chat.deliver_follow_up_at_turn_end();
    }

    const bool was_interrupted = std::exchange(process.interrupting, false);
    process.had_result = true;
    process.cancel_deferred = false;
    process.pickup_deadline = process.stop_deadline = std::nullopt;
    if (process.awaited) chat.promote_item(std::exchange(process.awaited, std::nullopt)->item_id);
    if (!process.held.empty() && process.input_open) return chat.begin_turn_with_next_note();

    process.turn_running = false;
    tidy_thread(chat, process.queued.empty() && !was_interrupted);
    if (was_interrupted) {
        sessions::settle_routine_chat(chat.core, chat.state, chat.id, std::nullopt,
                                      sessions::stopped_run_text, chat.now);
        chat.set_state(SessionState::Idle);
    } else {
        report_turn(chat, result);
    }
    chat.settle_turn_note();
    go_on_or_close(chat, !was_interrupted && !result.is_error);
}

void settle_ended_process(Core& core, std::string_view chat_id, const ProcessEnd& end) {
    // It writes no more, and what it showed stays as it is until it is settled below.
    const auto denials_written = denials_written_down(core, chat_id);
    auto state = core.lock();
    auto chat = DrivenChat::find(core, state, chat_id);
    if (!chat) return;

    chat->process.input.close();
    if (!follow_up_awaits_next_process(*chat)) sessions::release_session_notes(state, chat_id);
    // What the user wrote on its requests comes back as the notes that it left unread do.
    sessions::settle_ended_session_requests(
        state, chat_id,
        [](const auto& open) { return open.waits_only_on(sessions::RouteKind::ClaudeControl); },
        deck::ended_turn_reason);
    tidy_thread(*chat, false);
    if (auto* record = chat->record()) {
        record->closed = true;
        record->app_driven = false;
    }
    report_process_end(*chat, end, denials_written);

    const auto* record = chat->record();
    const bool is_finished = record && record->session.state == SessionState::Finished;
    if (!is_finished && !sessions::session_busy(state->store, chat_id))
        chat->set_state(SessionState::Idle);

    state->sessions->own_processes[end.pid] = chat_id;
    state->chats.live_items_as_of[std::string(chat_id)] = chat->now;
    // Its notes have left the record: a kill must neither give them back as still on their way nor
    // lose their notices.
    const bool settled_notes = chat->settled_notes;
    erase_id(state->claude->processes, chat_id);
    sessions::prune_stale_sessions(state);
    if (settled_notes) core.persist_queue->note_urgent_change();
    publish_core_change(core, state);
    signal_thread_changed(core, chat_id);
    if (!settled_notes) return;
    state.unlock();
    flush_persist_now(core);
}

}  // namespace pelko::claude
