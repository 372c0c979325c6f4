#include "core/agents/codex/ending.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/approvals.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/replies.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/turns.h"
#include "core/follow_ups/delivery.h"
#include "core/follow_ups/queue.h"
#include "core/sessions/live_items.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/prune.h"
#include "core/sessions/upcalls.h"

namespace pelko::codex {

namespace {

constexpr std::string_view stopped_during_turn = "Codex stopped during the turn.";
constexpr std::string_view stopped_before_start = "Codex stopped before it could start.";
constexpr size_t reported_error_lines = 3;

std::string exit_detail(const ConnectionEnd& end) {
    auto lines = text::lines(end.errors);
    std::erase_if(lines, text::is_blank);
    if (lines.empty()) return fmt::format("It exited with code {}.", end.status.code.value_or(-1));
    const auto last = std::span(lines).last(std::min(lines.size(), reported_error_lines));
    return failure_summary(text::join(last, " "));
}

/// Gives back what the app-server did not take, which is not blank: on notices that say why, or on
/// the card that tells that Codex never started.
void return_unsent(const LiveChat& chat, const ConnectionEnd& end,
                   const std::vector<Message>& unsent) {
    const auto& session = chat.session;
    std::string_view reason;
    if (end.missed_pickup) {
        reason = "Codex did not pick up your note in time, so it was not sent.";
        chat.set_state(SessionState::Finished);
    } else if (session.stop_requested) {
        reason = stopped_before_note;
    } else if (session.had_turn) {
        reason = stopped_before_message;
    } else if (session.thread_id) {
        reason = "Codex stopped during the turn, so your message was not sent.";
    }
    if (!reason.empty())
        return give_back_messages(chat.state, chat.id, unsent, reason, chat.replies());

    auto answered = answered_card(chat.words(), unsent);
    const auto detail = fmt::format("{} Your message was not sent. {}{}”", exit_detail(end),
                                    deck::written_text_lead, settle_texts(chat.words(), unsent));
    post_failure(chat.state, chat.id,
                 {.title = stopped_before_start,
                  .detail = detail,
                  .fate = deck::OnNextTurn::Keep,
                  .answered = std::move(answered)},
                 chat.now);
}

/// An end that Pelko asked for, or that interrupted nothing, is no news.
void report_unexpected_end(const LiveChat& chat, const ConnectionEnd& end) {
    const auto& session = chat.session;
    if (session.is_closing || session.stop_requested || !session.turn_running) return;
    const auto title =
        session.had_turn || session.turn_id ? stopped_during_turn : stopped_before_start;
    post_failure(chat.state, chat.id, {title, exit_detail(end)}, chat.now);
}

/// The user has resumed the chat's follow-ups, and the first only waits for this end.
bool is_awaited_by_follow_up(const LiveChat& chat) {
    const auto* queue = lookup(chat.state.chats.follow_ups, chat.id);
    return chat.session.is_closing && queue &&
           follow_ups::has_status(*queue, FollowUpStatus::Sending);
}

/// A routine's run whose turn never finished did not run.
bool settle_routine_run(const LiveChat& chat, const ConnectionEnd& end) {
    auto lines = text::lines(end.errors);
    std::erase_if(lines, text::is_blank);
    const auto last = std::span(lines).last(std::min(lines.size(), reported_error_lines));
    return sessions::settle_routine_chat(chat.core, chat.state, chat.id, end.status.code,
                                         text::join(last, " "), chat.now);
}

/// What `going_on` holds goes to the next app-server, and its thread items stay as they are.
void tell_the_user(const LiveChat& chat, const ConnectionEnd& end,
                   const std::vector<Message>& going_on) {
    const auto unsent = chat.session.unsent_messages();
    chat.forget_given(unsent);
    conclude_kept_turn(chat);
    // The notice that a routine did not run tells of its end.
    const bool was_routine_run = settle_routine_run(chat, end);
    if (!joined_texts(chat.words(), unsent).empty()) {
        return_unsent(chat, end, unsent);
    } else {
        settle_texts(chat.words(), unsent);
        if (!was_routine_run && going_on.empty()) report_unexpected_end(chat, end);
    }
    for (const auto& message : unsent) chat.mark_not_sent(message);
    for (auto& item : chat.items()) {
        if (item.role == ThreadRole::Queued && !contains(going_on, item.id, &Message::reply_id))
            sessions::mark_not_sent(item);
    }
}

/// What the user wrote after stopping the turn begins the thread's next, whatever became of this
/// app-server: it is taken out of the session, to go on. Nothing where no thread is known.
std::vector<Message> take_words_after_stop(const LiveChat& chat) {
    auto& session = chat.session;
    if (!session.thread_id && !session.resume_thread_id) return {};
    return std::exchange(session.after_stop, {});
}

}  // namespace

void codex_connection_closed(Core& core, const std::string& chat_id, const ConnectionEnd& end) {
    // Codex gave its model these before it ended, and the thread taken up again has them.
    const auto handed_on = words_handed_on(core, chat_id);
    auto state = core.lock();
    if (auto* session = lookup(state->codex->live, chat_id); session && state->shutting_down) {
        // Pelko is closing, and gives back the rest as it lets the chat go.
        LiveChat{core, state, chat_id, *session}.deliver_handed_on(handed_on);
        session->has_ended = true;
        state->changed.notify_all();
        return;
    }
    const auto entry = state->codex->live.extract(chat_id);
    if (!entry) return;
    const auto& session = entry.mapped();
    const LiveChat chat{core, state, chat_id, entry.mapped()};
    chat.deliver_handed_on(handed_on);

    if (!is_awaited_by_follow_up(chat)) sessions::release_session_notes(state, chat_id);
    drop_ended_request_cards(chat);
    sessions::end_live_marks(chat.items());

    const bool carries_over = session.had_turn && !end.missed_pickup && !session.stop_requested;
    const auto unsent =
        carries_over ? fold_messages(chat.words(), session.unsent_messages()) : std::nullopt;
    const auto carry_over = [&](sessions::Words::Id words) {
        // A follow-up being sent that went into it goes on with the others, from here alone.
        follow_ups::hand_joined_follow_up_to_its_road(state, chat_id);
        carry_over_to_next_app_server(core, state, chat_id, words);
    };
    if (unsent) {
        carry_over(*unsent);
    } else {
        const auto after_stop = take_words_after_stop(chat);
        tell_the_user(chat, end, after_stop);
        if (const auto next = fold_messages(chat.words(), after_stop)) carry_over(*next);
    }

    chat.note_activity();
    state->chats.live_items_as_of[chat_id] = chat.now;
    if (auto* record = state->store.sessions.find(chat_id)) {
        record->app_driven = false;
        record->closed = record->replyable = true;
        if (record->session.state != SessionState::Finished &&
            !sessions::session_busy(state->store, chat_id)) {
            chat.set_state(SessionState::Idle);
        }
    }
    sessions::prune_stale_sessions(state);
    publish_core_change(core, state);
}

}  // namespace pelko::codex
