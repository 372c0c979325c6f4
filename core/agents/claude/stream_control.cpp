/*
 * Handles the requests and answers that pass between Pelko and Claude Code beside the conversation
 * itself. A permission request becomes a card with a route, and the route's callbacks later carry
 * the user's decision back to the process's input or tie a denial to the refused call. A withdrawn
 * request loses its route, and a card without routes is settled. Answers to an interrupt show
 * which notes were cancelled, lost or still queued, and so whether the turn has to be ended here
 * because no result will come.
 */
#include "core/agents/claude/stream_control.h"

#include "base/utility.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/claude/control_response.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/claude/state.h"
#include "core/deck/finished_cards.h"
#include "core/deck/request_cards.h"
#include "core/sessions/live_items.h"
#include "core/sessions/state.h"

namespace pelko::claude {
namespace {

using sessions::AnswerRoute;
using sessions::RouteKind;

bool lists(const json::Value& list, std::string_view word) {
    return contains(list.elements(), word, &json::Value::as_string);
}

/// The turn no longer waits for the user, unless another of its requests does.
void resume_work(DrivenChat& chat) {
    // A turn that is being interrupted keeps the state it has; an answer that arrives late must
    // not show it as working.
    if (chat.process.turn_running && !chat.process.interrupting)
        chat.set_state(SessionState::Working);
}

/// The answer on the process's input has no room for a note, which follows it as a message for
/// the agent's next step: the model reads it beside the result of the call.
void send_allowed_note(Core& core, CoreState& state, std::string_view chat_id,
                       const sessions::PermissionDecision& decision, bool is_sent) {
    // A denial, or an approval without a note, has nothing to send here.
    const auto* allow = std::get_if<sessions::Allow>(&decision);
    if (!allow || !allow->note) return;
    // The answer may have gone out and the process stopped listening since. The note is then
    // posted as undelivered, so that the user's words are not lost.
    if (is_sent && own_process(state, chat_id) == OwnProcess::Listening) {
        return send_note_process(core, state, chat_id, *allow->note, SendMode::NextStep);
    }
    deck::post_undelivered_reply(state, chat_id, deck::session_gone_reason, *allow->note,
                                 wall_now());
}

void answer_control_request(Core& core, CoreState& state, std::string_view request_id,
                            const sessions::ToolRequest& request,
                            const sessions::PermissionDecision& decision) {
    auto chat = DrivenChat::find(core, state, request.chat_id);
    // Without a driven chat there is no input to write to, but a note still has to reach the user
    // as undelivered.
    if (!chat) return send_allowed_note(core, state, request.chat_id, decision, false);
    const bool is_sent =
        chat->process.input.send(control_response_line(request_id, request, decision));
    // Comes after the answer was written, so that the note follows it on the input. `is_sent`
    // tells whether that write worked.
    send_allowed_note(core, state, request.chat_id, decision, is_sent);
    if (is_sent) {
        resume_work(*chat);
    } else if (request.tool_name == sessions::plan_tool &&
               std::holds_alternative<sessions::Allow>(decision)) {
        // A lost plan approval is told in the thread. For other tools, a failed write brings up no
        // such line.
        sessions::add_live_item(state, chat->id, ThreadRole::Agent,
                                "Claude Code disconnected before the plan approval could be sent.");
        signal_thread_changed(core, chat->id);
    }
}

/// The words wait with the process until the result of the refused call shows that Claude Code has
/// written the denial down for its model.
bool follow_denial(CoreState& state, std::string_view chat_id, std::string_view call_id,
                   sessions::Words::Id words) {
    auto* process = lookup(state.claude->processes, chat_id);
    // False tells that the denial cannot be followed: there is no process, its input is closed, or
    // the call has no id to wait for.
    if (!process || !process->input_open || call_id.empty()) return false;
    // Comes last of the tests because it changes the words' owner; the process gets its entry only
    // once that has worked.
    if (!state.sessions->words.take_over(words, std::string(deck::ended_turn_reason))) return false;
    // For a denial, `uuid` holds the id of the refused call, by which its result is matched.
    process->denials.push_back({.uuid = std::string(call_id), .words = words});
    return true;
}

// The route outlives the message it was made from, so the callbacks hold their own copies of the
// ids instead of views into the JSON.
AnswerRoute control_route(Core& core, std::string_view chat_id, const json::Value& asked,
                          std::string request_id) {
    return {.kind = RouteKind::ClaudeControl,
            .request_id = request_id,
            .deliver =
                [&core, request_id](CoreState& state, const auto& request, const auto& decision) {
                    // The answer is written directly to the process, so the route hands back no
                    // delivery for its caller to carry out.
                    answer_control_request(core, state, request_id, request, decision);
                    return std::optional<sessions::Delivery>();
                },
            .follow_denial =
                [chat_id = std::string(chat_id),
                 call_id = std::string(asked["tool_use_id"].string_or())](
                    CoreState& state, sessions::Words::Id words) {
                    return follow_denial(state, chat_id, call_id, words);
                }};
}

// An error is still an answer: Claude Code learns that this request will get no other.
std::string unhandled_request_line(std::string_view request_id) {
    return json::to_text(
        json::Object{{"type", "control_response"},
                     {"response", json::Object{{"subtype", "error"},
                                               {"request_id", request_id},
                                               {"error", "Pelko does not handle this request"}}}});
}

/// The notes that are neither running nor among those that Claude Code still has queued.
std::vector<UserNote> take_lost_notes(ClaudeProcess& process, const json::Value& still_queued) {
    std::vector<UserNote> lost;
    // Taken without a look at the list, as the caller has already found that the awaited note is
    // not in it. It goes first, before the queued ones.
    if (process.awaited) lost.push_back(*std::exchange(process.awaited, std::nullopt));
    // The queue is emptied and then filled again with what stays, in the same order. With A
    // awaited, B and C queued and only C still listed, A and B are returned and C is kept.
    for (auto& note : std::exchange(process.queued, {})) {
        if (lists(still_queued, note.uuid)) {
            process.queued.push_back(std::move(note));
        } else {
            lost.push_back(std::move(note));
        }
    }
    return lost;
}

/// The interrupted turn had not begun, so no result will come to end it.
void end_turn_that_never_began(DrivenChat& chat) {
    auto& process = chat.process;
    // The marks and deadlines of the interrupted turn go first, so that a turn begun below does
    // not inherit them.
    process.interrupting = process.cancel_deferred = false;
    process.pickup_deadline = process.stop_deadline = std::nullopt;
    // With notes still held or queued and the input open, the next turn begins at once, and the
    // chat does not pass through Idle.
    if (process.input_open && !(process.held.empty() && process.queued.empty())) {
        return chat.begin_turn_with_next_note();
    }
    process.turn_running = false;
    // Set as though a result had come, since the handling of background tasks reads it to tell
    // that the chat is at rest.
    process.had_result = true;
    chat.hide_waiting_pickup();
    chat.close();
    chat.set_state(SessionState::Idle);
}

/// What Claude wrote before the call that asks, in this turn or at the end of the one before, which
/// its stream or its file has shown already.
std::string words_before_call(const CoreState& state, std::string_view chat_id,
                              const json::Value& asked) {
    const auto* items = lookup(state.chats.live_items, chat_id);
    if (!items) return {};
    // If the call has no item yet, the search ends behind the last one, and all the items count as
    // written before it.
    const auto call =
        std::ranges::find(*items, tool_item_id(asked["tool_use_id"].string_or()), &ThreadItem::id);
    return agent_files::latest_plan_words({items->begin(), call});
}

}  // namespace

std::optional<PermissionRequest> prepare_permission_request(Core& core, std::string_view chat_id,
                                                            const json::Value& message) {
    const auto& asked = message["request"];
    // Other subtypes give no value, upon which `on_control_request` answers with an error.
    if (asked["subtype"].string_or() != "can_use_tool") return std::nullopt;

    const auto suggestions = asked["permission_suggestions"].elements();
    sessions::ToolRequest request{
        .chat_id = std::string(chat_id),
        .tool_name = std::string(asked["tool_name"].string_or()),
        .input = asked["input"],
        .permission_suggestions = {suggestions.begin(), suggestions.end()}};
    std::optional<std::string> plan;
    // The lock lives as long as this `if`, so it is free again before the card is made. Without a
    // session record, the request goes on with no working folder.
    if (const auto state = core.lock(); const auto* record = state->store.sessions.find(chat_id)) {
        request.cwd = record->session.cwd;
        // The search through the thread is made only for a request that lacks its plan.
        if (deck::lacks_plan(request)) plan = words_before_call(*state, chat_id, asked);
    }
    // Making the card may block, so it runs without the lock and off this task's thread.
    auto card = run_blocking([&] { return deck::request_card(request, wall_now()); });
    if (card && plan) deck::show_written_plan(*card, *plan);
    return PermissionRequest{std::move(request), std::move(card)};
}

// Returns true for requests that were refused as unknown too, as they also show the process at
// work.
bool on_control_request(DrivenChat& chat, const json::Value& message,
                        std::optional<PermissionRequest> permission) {
    chat.process.alive = true;
    // With the input closed no answer could be sent, so no card is put up that the user would
    // answer in vain.
    if (!chat.process.input_open) return false;
    chat.note_pickup();

    const auto request_id = message["request_id"].string_or();
    if (permission) {
        sessions::approval_question(
            chat.core, chat.state, std::move(permission->request), std::move(permission->card),
            control_route(chat.core, chat.id, message["request"], std::string(request_id)),
            chat.now);
    } else {
        chat.process.input.send(unhandled_request_line(request_id));
    }
    return true;
}

bool on_control_cancel(DrivenChat& chat, const json::Value& message) {
    // The kind is compared along with the id, so a route of another kind with an equal id stays.
    const auto is_withdrawn = [id = message["request_id"].string_or()](const AnswerRoute& route) {
        return route.kind == RouteKind::ClaudeControl && route.request_id == id;
    };
    for (auto& [card_id, open] : chat.state.sessions->open_requests) {
        // Takes away the withdrawn route alone. A card that can still be answered by another route
        // stays open.
        if (open.request.chat_id == chat.id) std::erase_if(open.routes, is_withdrawn);
    }
    const auto is_abandoned = [](const sessions::OpenRequest& open) { return open.routes.empty(); };
    // When no card was settled, the turn still waits as before and its state is left alone.
    if (!sessions::settle_requests(chat.state, chat.id, is_abandoned)) return false;
    resume_work(chat);
    return true;
}

bool on_control_response(DrivenChat& chat, const json::Value& message) {
    auto& process = chat.process;
    const auto& answer = message["response"]["response"];
    const auto& cancelled = answer["cancelled"];
    const auto& still_queued = answer["still_queued"];
    note_capabilities(chat, answer["capabilities"]);

    const auto lists_awaited = [&](const json::Value& list) {
        return process.awaited && lists(list, process.awaited->uuid);
    };
    // Both tests are made before the loop below, which may take the awaited note out of the
    // process.
    const bool awaited_is_cancelled = lists_awaited(cancelled);
    // The note is lost if an interrupt is under way, its pickup is still due and the answer lists
    // what is queued without it. With A awaited, a list of only B makes A lost, while a list with
    // A keeps it. An answer without such a list proves nothing.
    const bool awaited_is_lost = !awaited_is_cancelled && still_queued.is_array() &&
                                 process.interrupting && process.pickup_deadline &&
                                 !lists_awaited(still_queued);
    const bool turn_is_void = awaited_is_cancelled || awaited_is_lost;
    // Has to run while `interrupting` is still set, as the end of the turn below clears it.
    if (turn_is_void && process.interrupting) chat.deliver_follow_up_at_turn_end();

    std::vector<UserNote> dropped;
    for (const auto& uuid : cancelled.elements()) {
        // An id that matches no note is passed over.
        if (auto note = process.take_note(uuid.string_or())) dropped.push_back(*std::move(note));
    }
    chat.give_back_stopped(dropped);
    // Comes after the cancelled notes were taken out, so that none of them is given back a second
    // time as lost.
    if (awaited_is_lost)
        chat.give_back(chat.without_routine_prompt(take_lost_notes(process, still_queued)),
                       deck::ended_turn_reason);
    // Last, because it begins a new turn if notes remain: by now the cancelled and lost ones are
    // gone from the queue.
    if (turn_is_void) end_turn_that_never_began(chat);
    return turn_is_void || !cancelled.elements().empty();
}

void note_capabilities(DrivenChat& chat, const json::Value& capabilities) {
    // Only ever switches cancelling on. A message without the list, or without this word in it,
    // leaves the setting as it is.
    if (lists(capabilities, "interrupt_cancel_queued_v1")) chat.process.enable_cancelling();
}

}  // namespace pelko::claude
