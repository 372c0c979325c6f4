/*
 * Turns what a chat asks for into JSON-RPC requests on `outgoing`, and keeps each in `pending`
 * with the messages it carries. Messages hold only ids, so each text is looked up in `Words` when
 * it is needed. Where a message goes depends on the state: without an open thread it is queued, a
 * running turn that has a name is steered with it, and with no turn running it starts one. The
 * lists of messages together tell what Codex may have seen and what is still unsent.
 */
#include "core/agents/codex/live_session.h"

#include <ranges>

#include "base/clock.h"
#include "base/text.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/json_rpc.h"

namespace pelko::codex {

namespace {

PermissionPolicy policy_of(const ChatOptions& options) {
    return codex_permission_policy(options.permission_mode.value_or(""));
}

// The view points into the record and holds only while the entry stays there unchanged. A missing
// entry reads as blank.
std::string_view text_of(const sessions::Words& words, const Message& message) {
    const auto* entry = words.find(message.words);
    return entry ? std::string_view(entry->text) : std::string_view();
}

/// Asks for a turn with `text`, which is what `messages` hold.
void send_turn(CodexLiveSession& session, std::string text, std::vector<Message> messages) {
    // Needs an open thread, as `thread_id` is read unchecked.
    json::Object params{
        {"threadId", *session.thread_id},
        {"input", codex_text_input(text)},
        {"approvalPolicy", policy_of(session.options).approval},
        {"approvalsReviewer", "user"},
    };
    if (session.options.effort) params.set("effort", *session.options.effort);
    if (session.options.model) params.set("model", *session.options.model);

    // `given` later uses this time as the earliest at which Codex can have had the words.
    for (auto& message : messages) message.sent_at = wall_now();
    // Set on asking, not on the answer, so that a message written in between does not start a
    // second turn.
    session.turn_running = session.turn_starting = true;
    // What belonged to the last turn is cleared here, which also lets `ask_sign_in` ask once more.
    // The text is kept for `restart_turn`.
    session.seen_requests.clear();
    session.last_error.reset();
    session.last_input = std::move(text);
    session.signed_out = session.sign_in_asked = false;
    session.send_request("turn/start", std::move(params),
                         {RequestKind::TurnStart, std::move(messages)});
}

}  // namespace

Message new_message(sessions::Words& words, std::string_view chat_id, std::string text,
                    std::optional<std::string> reply_id, std::optional<std::string> follow_up) {
    const auto id = words.enter({.chat_id = std::string(chat_id),
                                 .text = std::move(text),
                                 .stage = sessions::Words::Stage::Sending,
                                 .follow_up = std::move(follow_up)});
    return {id, std::move(reply_id)};
}

std::string joined_texts(const sessions::Words& words, const std::vector<Message>& messages) {
    std::vector<std::string_view> texts;
    for (const auto& message : messages) {
        if (const auto text = text_of(words, message); !text::is_blank(text)) {
            texts.push_back(text);
        }
    }
    return text::join(texts, "\n\n");
}

std::string settle_texts(sessions::Words& words, const std::vector<Message>& messages) {
    // Joined before settling, because the texts are read from the record that settling takes them
    // out of.
    auto texts = joined_texts(words, messages);
    for (const auto& message : messages) words.settle(message.words);
    return texts;
}

std::optional<sessions::Words::Id> fold_messages(sessions::Words& words,
                                                 const std::vector<Message>& messages) {
    std::optional<sessions::Words::Id> folded;
    for (const auto& message : messages) {
        const bool is_blank = text::is_blank(text_of(words, message));
        // For a blank message, then A, then B: the blank is settled, A becomes the entry, and B is
        // folded into A. An entry that cannot be folded is settled like a blank one. `*folded` is
        // read only once there is an entry.
        if (!folded && !is_blank) {
            folded = message.words;
        } else if (!folded || is_blank || !words.fold(*folded, message.words)) {
            words.settle(message.words);
        }
    }
    return folded;
}

void CodexLiveSession::send_request(std::string_view method, json::Value params,
                                    CodexPending purpose) {
    // Ids only rise, so the map's order is the order of sending, which `rearm_steer_timer` and
    // `unsent_messages` rely on.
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
    // A resumed thread is not given the model here; `send_turn` names it with each turn.
    if (resume_thread_id) {
        params.set("threadId", *resume_thread_id);
    } else if (options.model) {
        params.set("model", *options.model);
    }
    send_request(resume_thread_id ? "thread/resume" : "thread/start", std::move(params),
                 {RequestKind::OpenThread});
}

std::optional<std::string> CodexLiveSession::start_turn(const sessions::Words& words,
                                                        std::vector<Message> messages) {
    // Nothing was handed over yet, so no text is returned, and the messages join whatever is
    // queued already.
    if (!thread_id) {
        std::ranges::move(messages, std::back_inserter(queued));
        return std::nullopt;
    }
    auto text = joined_texts(words, messages);
    send_turn(*this, text, std::move(messages));
    return text;
}

std::optional<std::string> CodexLiveSession::start_queued_turn(const sessions::Words& words) {
    // These flags were about the turn before. Left set, `interrupt_due` would have
    // `send_due_interrupt` stop the new turn.
    interrupt_requested = interrupt_due = false;
    // The queue is emptied before the call, so if the thread is still not open, the messages go
    // back into it once and in order.
    return start_turn(words, std::exchange(queued, {}));
}

void CodexLiveSession::restart_turn() {
    // Carries no messages, so nothing is counted as unsent or noted as a prompt a second time.
    send_turn(*this, last_input.value_or(""), {});
}

std::optional<std::string> CodexLiveSession::steer_turn(const sessions::Words& words,
                                                        Message message) {
    if (!turn_running) return start_turn(words, {std::move(message)});
    // The turn runs but cannot be named in a steer yet, so the message waits for the next turn.
    if (!thread_id || !turn_id) {
        queued.push_back(std::move(message));
        return std::nullopt;
    }
    std::string text(text_of(words, message));
    message.sent_at = wall_now();
    json::Object params{
        {"threadId", *thread_id}, {"expectedTurnId", *turn_id}, {"input", codex_text_input(text)}};
    // The deadline is on the steady clock, which changes to the system time do not move; `sent_at`
    // is wall time. The request must be in `pending` before the timer is set from it.
    send_request("turn/steer", std::move(params),
                 {RequestKind::Steer, {std::move(message)}, steady_now() + steer_pickup_timeout});
    rearm_steer_timer();
    return text;
}

void CodexLiveSession::ask_sign_in() {
    if (std::exchange(sign_in_asked, true)) return;
    send_request("account/read", json::Object{}, {RequestKind::AccountRead});
}

void CodexLiveSession::interrupt_turn() {
    if (!turn_running) return;
    if (!thread_id || !turn_id) {
        // Remembered only if a turn was asked for. `interrupt_requested` makes `takes_notes` false
        // at once, while `interrupt_due` keeps the request for `send_due_interrupt`.
        if (turn_starting) interrupt_requested = interrupt_due = true;
        return;
    }
    interrupt_requested = true;
    // Cleared so that `send_due_interrupt` does not send the same interrupt again.
    interrupt_due = false;
    send_request("turn/interrupt", json::Object{{"threadId", *thread_id}, {"turnId", *turn_id}},
                 {RequestKind::Interrupt});
}

void CodexLiveSession::send_due_interrupt() {
    if (interrupt_due) interrupt_turn();
}

void CodexLiveSession::rearm_steer_timer() const {
    // Requests are in the order of their ids, and so of their deadlines.
    for (const auto& request : pending | std::views::values) {
        // The first deadline found is the earliest, given that one timeout holds for all steers:
        // with steers 4 and 6 pending, that of 4 is sent.
        if (request.deadline) return void(control.send(PickupDeadline{request.deadline}));
    }
    // No steer is waiting, and the empty deadline replaces one sent earlier.
    control.send(PickupDeadline{});
}

void CodexLiveSession::begin_close() {
    is_closing = true;
    outgoing.close();
    control.send(CloseRequested{});
}

std::vector<Message> CodexLiveSession::take_steered_in(const sessions::Words& words,
                                                       std::string_view shown) {
    std::vector<Message> taken;
    const auto is_shown = [&](const Message& message) {
        const auto text = text::trim(text_of(words, message));
        // An empty text is contained in every string, so without this test a blank steer would
        // always count as shown.
        if (text.empty() || !shown.contains(text)) return false;
        taken.push_back(message);
        return true;
    };
    std::erase_if(steered, is_shown);
    // Codex may put a steer before its model before its answer to the steer has come.
    for (auto& request : pending | std::views::values) {
        // Only the messages go. The request stays, and `has_pending_steer` stays true, until the
        // steer is answered.
        if (request.kind == RequestKind::Steer) std::erase_if(request.messages, is_shown);
    }
    return taken;
}

std::vector<GivenMessages> CodexLiveSession::given(const sessions::Words& words) const {
    std::vector<GivenMessages> given;
    for (const auto& answered : answers) {
        // Answers are known by the call that asked, everything below by its text and the time it
        // was sent.
        given.push_back({{answered.message}, {.call_id = answered.call_id}});
    }
    const auto add = [&](std::vector<Message> messages) {
        if (messages.empty()) return;
        auto text = joined_texts(words, messages);
        // The messages of a turn are stamped one after another, so the first has the earliest
        // time.
        const auto sent_at = messages.front().sent_at.value_or(Timestamp{});
        given.push_back({std::move(messages), {.text = std::move(text), .since = sent_at}});
    };
    for (const auto& message : steered) add({message});
    for (const auto& request : pending | std::views::values) {
        if (request.kind == RequestKind::Steer) {
            // Each steer went out as a text of its own, while a turn's messages went as one joined
            // text and must be looked for as such. A restarted turn has no messages and adds
            // nothing.
            for (const auto& message : request.messages) add({message});
        } else if (request.kind == RequestKind::TurnStart) {
            add(request.messages);
        }
    }
    return given;
}

bool CodexLiveSession::has_pending_steer() const {
    return std::ranges::any_of(pending | std::views::values, [](const auto& request) {
        return request.kind == RequestKind::Steer;
    });
}

// `settle_queued_items` shows whatever is not listed here as delivered, so a new place that holds
// messages must be added. The order runs from what Codex was given, through requests by id, to
// what was never sent, with words written after a stop last.
std::vector<Message> CodexLiveSession::unsent_messages() const {
    std::vector<Message> unsent;
    std::ranges::transform(answers, std::back_inserter(unsent), &GivenAnswers::message);
    unsent.insert(unsent.end(), steered.begin(), steered.end());
    for (const auto& request : pending | std::views::values) {
        unsent.insert(unsent.end(), request.messages.begin(), request.messages.end());
    }
    unsent.insert(unsent.end(), queued.begin(), queued.end());
    unsent.insert(unsent.end(), after_stop.begin(), after_stop.end());
    return unsent;
}

}  // namespace pelko::codex
