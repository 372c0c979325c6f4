#include "core/agents/codex/live_session.h"

#include <ranges>

#include "base/text.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/json_rpc.h"

namespace pelko::codex {

namespace {

PermissionPolicy policy_of(const ChatOptions& options) {
    return codex_permission_policy(options.permission_mode.value_or(""));
}

}  // namespace

std::string joined_texts(const std::vector<Message>& messages) {
    std::vector<std::string_view> texts;
    for (const auto& message : messages) {
        if (!text::is_blank(message.text)) texts.push_back(message.text);
    }
    return text::join(texts, "\n\n");
}

void CodexLiveSession::send_request(std::string_view method, json::Value params,
                                    CodexPending purpose) {
    pending.emplace(++last_request_id, std::move(purpose));
    outgoing.send(agents::jsonrpc_request_text(agents::IdPlace::BeforeMethod, last_request_id,
                                               method, std::move(params)));
}

void CodexLiveSession::open_thread() {
    const auto policy = policy_of(options);
    json::Object params{
        {"cwd", options.cwd},
        {"approvalPolicy", policy.approval},
        {"approvalsReviewer", "user"},
        {"sandbox", policy.sandbox},
        {"config", json::Object{{"features.default_mode_request_user_input", true}}},
    };
    if (resume_thread_id) {
        params.set("threadId", *resume_thread_id);
    } else if (options.model) {
        params.set("model", *options.model);
    }
    send_request(resume_thread_id ? "thread/resume" : "thread/start", std::move(params),
                 {RequestKind::OpenThread});
}

void CodexLiveSession::start_turn(std::string text) {
    if (!thread_id) {
        queued.push_back({std::move(text)});
        return;
    }
    json::Object params{
        {"threadId", *thread_id},
        {"input", codex_text_input(text)},
        {"approvalPolicy", policy_of(options).approval},
        {"approvalsReviewer", "user"},
    };
    if (options.effort) params.set("effort", *options.effort);
    if (options.model) params.set("model", *options.model);

    turn_running = turn_starting = true;
    seen_requests.clear();
    last_error.reset();
    last_input = text;
    send_request("turn/start", std::move(params),
                 {RequestKind::TurnStart, Message{std::move(text)}});
}

void CodexLiveSession::start_queued_turn() {
    interrupt_requested = false;
    start_turn(joined_texts(std::exchange(queued, {})));
}

void CodexLiveSession::steer_turn(Message message) {
    if (!turn_running) return start_turn(std::move(message.text));
    if (!thread_id || !turn_id) return queued.push_back(std::move(message));

    json::Object params{{"threadId", *thread_id},
                        {"expectedTurnId", *turn_id},
                        {"input", codex_text_input(message.text)}};
    send_request("turn/steer", std::move(params),
                 {RequestKind::Steer, std::move(message), steady_now() + steer_pickup_timeout});
    rearm_steer_timer();
}

void CodexLiveSession::interrupt_turn() {
    if (!turn_running || !thread_id || !turn_id) return;
    interrupt_requested = true;
    send_request("turn/interrupt", json::Object{{"threadId", *thread_id}, {"turnId", *turn_id}},
                 {RequestKind::Interrupt});
}

void CodexLiveSession::rearm_steer_timer() const {
    // Requests are in the order of their ids, and so of their deadlines.
    for (const auto& request : pending | std::views::values) {
        if (request.deadline) return void(control.send(PickupDeadline{request.deadline}));
    }
    control.send(PickupDeadline{});
}

void CodexLiveSession::begin_close() {
    is_closing = true;
    outgoing.close();
    control.send(CloseRequested{});
}

bool CodexLiveSession::has_pending_steer() const {
    return std::ranges::any_of(pending | std::views::values, [](const auto& request) {
        return request.kind == RequestKind::Steer;
    });
}

std::vector<Message> CodexLiveSession::unsent_messages() const {
    std::vector<Message> unsent;
    for (const auto& request : pending | std::views::values) {
        if (request.message) unsent.push_back(*request.message);
    }
    unsent.insert(unsent.end(), queued.begin(), queued.end());
    return unsent;
}

}  // namespace pelko::codex
