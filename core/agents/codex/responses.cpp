#include "core/agents/codex/responses.h"

#include "base/text.h"
#include "core/agents/codex/account.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/codex/rate_limits.h"
#include "core/agents/codex/threads.h"
#include "core/agents/codex/turns.h"
#include "core/agents/json_rpc.h"

namespace pelko::codex {

namespace {

std::optional<Message> first_of(const std::vector<Message>& messages) {
    if (messages.empty()) return std::nullopt;
    return messages.front();
}

/// Messages that are still queued come back to the user when the app-server has ended.
void give_up(const LiveChat& chat, Failure failure) {
    chat.session.turn_running = chat.session.turn_starting = false;
    chat.close();
    if (chat.session.stop_requested) return;
    post_failure(chat.state, chat.id, std::move(failure), chat.now);
    chat.set_state(SessionState::Finished);
}

void could_not_start(const LiveChat& chat, std::string_view error) {
    give_up(chat, {"Codex could not start that.", failure_summary(error)});
}

/// What the turn would have carried comes back on the card that says why Codex refused it.
void on_turn_refused(const LiveChat& chat, const std::vector<Message>& messages,
                     std::string_view error) {
    if (chat.session.stop_requested) {
        chat.return_after_stop(messages);
        return could_not_start(chat, error);
    }
    for (const auto& message : messages) chat.mark_not_sent(message);
    chat.forget_given(messages);
    Failure failure{.title = "Codex could not start that.",
                    .detail = failure_summary(error),
                    .answered = answered_card(chat.words(), messages)};
    if (const auto text = settle_texts(chat.words(), messages); !text.empty()) {
        failure.detail = fmt::format("{} Your message was not sent. {}{}”", failure.detail,
                                     deck::written_text_lead, text);
        failure.replies = chat.replies();
        failure.fate = deck::OnNextTurn::Keep;
    }
    give_up(chat, std::move(failure));
}

void on_initialized(const LiveChat& chat) {
    chat.session.outgoing.send(agents::jsonrpc_notification_text("initialized"));
    chat.session.open_thread();
}

void on_thread_opened(const LiveChat& chat, const json::Value& thread) {
    auto& session = chat.session;
    session.thread_id = text::non_empty(thread["id"].as_string());
    if (!session.thread_id)
        return could_not_start(chat, "Codex did not say which thread it opened.");

    chat.state.owned.codex_thread_ids[std::string(chat.id)] = *session.thread_id;
    save_codex_thread_ids(chat.core);
    auto* record = chat.state.store.sessions.find(chat.id);
    if (const auto path = text::non_empty(thread["path"].as_string()); path && record) {
        record->transcript = path;
    }

    session.turn_running = false;
    if (session.is_closing) return;
    chat.start_queued_turn();
    session.send_request("skills/list",
                         json::Object{{"cwds", std::vector<std::string>{session.options.cwd}}},
                         {RequestKind::SkillsList});
}

void on_turn_accepted(const LiveChat& chat, const json::Value& turn) {
    auto& session = chat.session;
    if (!session.turn_running || session.turn_id) return;
    session.turn_id = text::non_empty(turn["id"].as_string());
    if (session.stop_requested || session.signed_out) {
        session.interrupt_turn();
    } else {
        session.send_due_interrupt();
        chat.note_activity();
    }
    if (codex_signed_in(chat.core) == false) session.ask_sign_in();
}

void on_models_listed(const LiveChat& chat, const json::Value& list) {
    auto& session = chat.session;
    session.options.model = default_model_in(list);
    if (session.options.model && !session.stop_requested) return session.restart_turn();
    give_up(chat, {turn_failed_title,
                   "Its default model is not available to this account. Choose a model in New, or "
                   "set one in Codex."});
}

/// `message` is none where Codex has already shown it before its model.
void on_steer_taken(const LiveChat& chat, const std::optional<Message>& message) {
    auto& session = chat.session;
    // Codex holds it in memory alone until the turn's next step, where it becomes a user message.
    if (session.turn_running) {
        if (message) session.steered.push_back(*message);
        return;
    }
    if (message) chat.deliver(*message);
    if (!session.is_spent()) return;
    const auto& kept = session.turn_outcome;
    if (kept && kept->status == TurnStatus::Completed && !kept->was_cut_short &&
        queue_due_follow_up(chat, *kept)) {
        session.turn_outcome.reset();
        chat.start_queued_turn();
        chat.settle_queued_items();
    } else if (!conclude_kept_turn(chat)) {
        chat.close();
    }
}

/// The turn ended before the message got there, so the message becomes the next turn.
void on_steer_refused(const LiveChat& chat, Message message) {
    auto& session = chat.session;
    if (session.stop_requested) {
        if (!conclude_kept_turn(chat) && session.is_spent()) chat.close();
        return chat.return_after_stop({std::move(message)});
    }
    session.turn_outcome.reset();
    // What is queued when an app-server ends is carried over to the next.
    if (session.turn_running || session.is_closing)
        return session.queued.push_back(std::move(message));
    chat.mark_delivered(message);
    chat.start_turn({std::move(message)});
    chat.set_state(SessionState::Working);
}

/// A turn that cannot run without a sign-in ends at once, with a card that says how to sign in.
void on_account_read(const LiveChat& chat, const json::Value& account) {
    note_codex_account(chat.core, account);
    auto& session = chat.session;
    if (codex_sign_in_of(account) != false || !session.turn_starting || session.stop_requested)
        return;
    session.signed_out = true;
    session.interrupt_turn();
}

void on_result(const LiveChat& chat, const CodexPending& request, const json::Value& result) {
    switch (request.kind) {
        case RequestKind::Initialize:
            return on_initialized(chat);
        case RequestKind::OpenThread:
            return on_thread_opened(chat, result["thread"]);
        case RequestKind::TurnStart:
            for (const auto& message : request.messages) chat.deliver(message);
            // A message that the last app-server showed, and this one took, shows as sent too.
            chat.settle_queued_items();
            return on_turn_accepted(chat, result["turn"]);
        case RequestKind::Steer:
            return on_steer_taken(chat, first_of(request.messages));
        case RequestKind::ModelList:
            return on_models_listed(chat, result);
        case RequestKind::SkillsList:
            chat.session.skills = result["data"][0]["skills"];
            return;
        case RequestKind::Interrupt:
            return;
        case RequestKind::AccountRead:
            return on_account_read(chat, result);
    }
}

void on_error(const LiveChat& chat, CodexPending request, std::string_view error) {
    switch (request.kind) {
        case RequestKind::TurnStart:
            return on_turn_refused(chat, request.messages, error);
        case RequestKind::OpenThread:
            // What waited for the thread, such as a reply to a thread that Codex cannot find,
            // comes back on the card that says why.
            return on_turn_refused(chat, std::exchange(chat.session.queued, {}), error);
        case RequestKind::Initialize:
        case RequestKind::ModelList:
            return could_not_start(chat, error);
        case RequestKind::Steer:
            // What Codex already showed before its model is its own, refused or not.
            if (request.messages.empty()) return on_steer_taken(chat, std::nullopt);
            return on_steer_refused(chat, std::move(request.messages.front()));
        case RequestKind::SkillsList:
        case RequestKind::Interrupt:
        case RequestKind::AccountRead:
            return;
    }
}

}  // namespace

void codex_handle_result(const LiveChat& chat, const json::Value& response) {
    auto answered = chat.session.pending.extract(response["id"].as_uint().value_or(0));
    if (!answered) return;
    auto& request = answered.mapped();
    if (request.kind == RequestKind::Steer) chat.session.rearm_steer_timer();

    if (const auto& error = response["error"]; !error.is_null()) {
        on_error(chat, std::move(request), error["message"].string_or(json::to_text(error)));
    } else {
        on_result(chat, request, response["result"]);
    }
}

}  // namespace pelko::codex
