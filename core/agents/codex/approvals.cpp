/*
 * Turns requests that Codex's app-server makes into cards, and the user's decisions into replies.
 * handle_server_request translates a request, builds its card without the core lock, then takes
 * the lock and opens the card with a route that holds the request's id. When the user decides,
 * that route's deliver function finds the chat again, replies to Codex and passes on a note or
 * reason. File changes can reach the card before or after it opens, by way of the session's
 * file_changes. The two drop functions take away routes that Codex no longer waits on and withdraw
 * the cards left with none.
 */
#include "core/agents/codex/approvals.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/live_chat.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/codex/state.h"
#include "core/agents/json_rpc.h"
#include "core/deck/request_cards.h"
#include "core/messages/tools.h"
#include "core/sessions/denials.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/state.h"
#include "core/store/cards.h"

namespace pelko::codex {

namespace {

using namespace sessions;

constexpr size_t most_file_changes = 64;

/// The tool request that a server request amounts to; nothing for a method that we do not know.
std::optional<ToolRequest> tool_request_of(const json::Value& request) {
    const auto method = request["method"].string_or();
    const auto& params = request["params"];
    if (method == "item/commandExecution/requestApproval") {
        return ToolRequest{.tool_name = "Bash",
                           .input = json::Object{{"command", codex_command_text(params)},
                                                 {"description", params["reason"].as_string()}}};
    }
    if (method == "item/fileChange/requestApproval") {
        // The item and turn ids are kept in the input so that the changes of that item can be
        // matched to this request later.
        return ToolRequest{.tool_name = std::string(patch_tool),
                           .input = json::Object{{"description", params["reason"].as_string()},
                                                 {"item", params["itemId"].string_or()},
                                                 {"turnId", params["turnId"].string_or()}}};
    }
    if (method == codex_question_tool) {
        return ToolRequest{.tool_name = std::string(method),
                           .input = json::Object{{"questions", params["questions"]},
                                                 {"requestId", request["id"]},
                                                 {"turn", params["turnId"]}}};
    }
    return std::nullopt;
}

// A question without a turn id, or one from a turn that is no longer the current one, takes no
// answers.
bool takes_answers(const CodexLiveSession& session, const json::Value& turn_id) {
    return session.takes_notes() && session.turn_id && turn_id.as_string() == *session.turn_id;
}

bool can_ask(const LiveChat& chat, const json::Value& params) {
    return takes_answers(chat.session, params["turnId"]) &&
           params["threadId"].as_string() == chat.session.thread_id &&
           !is_helper_run(chat.state.store, chat.id) && codex_questions_answerable(params);
}

// An allow with updated permissions becomes "acceptForSession" and a plain one "accept"; a deny
// that interrupts becomes "cancel". No decision counts as "decline", so a missing answer does not
// let Codex go ahead.
void answer_approval(CodexLiveSession& session, const json::Value& id,
                     const PermissionDecision& decision) {
    const auto* word =
        std::visit(Overloaded{
                       [](const Allow& allow) {
                           return allow.updated_permissions ? "acceptForSession" : "accept";
                       },
                       [](const Deny& deny) { return deny.interrupt ? "cancel" : "decline"; },
                       [](NoDecision) { return "decline"; },
                   },
                   decision);
    session.outgoing.send(agents::jsonrpc_result_text(id, json::Object{{"decision", word}}));

    if (const auto* deny = std::get_if<Deny>(&decision); deny && deny->interrupt) {
        // Set before any reason is passed on: pass_on_reason reads it to choose between steering
        // the turn and handing the text back. Without a running turn there is nothing to mark as
        // stopped.
        session.stop_requested = session.turn_running;
        session.interrupt_turn();
    }
}

void answer_questions(CodexLiveSession& session, const json::Value& id, const ToolRequest& request,
                      const PermissionDecision& decision) {
    json::Object answers;
    // Answers go out only as a full set: with two questions and one answer, Codex gets an empty
    // answers object, as it does when the user declines. A full set for one question has the form
    // {"q1": {"answers": ["Yes"]}}.
    if (std::holds_alternative<Allow>(decision) &&
        request.answers.size() == request.input["questions"].elements().size()) {
        for (const auto& [question_id, answer] : request.answers) {
            answers.ensure_object(question_id).ensure_array("answers").push_back(answer);
        }
    }
    session.outgoing.send(agents::jsonrpc_result_text(id, json::Object{{"answers", answers}}));
}

/// The answers given so far, a line each.
std::string answers_text(const ToolRequest& request) {
    std::vector<std::string_view> answers;
    for (const auto& answer : request.answers) answers.push_back(answer.value.string_or());
    return text::join(answers, "\n");
}

/// Codex hands the answers to its model only at the turn's next step, and a stop before then drops
/// them: until then they stay on their way, worded for the next turn, which they would go with.
void keep_answers_on_their_way(const LiveChat& chat, const ToolRequest& request,
                               const PermissionDecision& decision, std::string call_id) {
    if (!std::holds_alternative<Allow>(decision) || request.answers.empty()) return;
    auto text = fmt::format("{}{}", messages::user_answers_opening, answers_text(request));
    chat.session.answers.push_back(
        {new_message(chat.words(), chat.id, std::move(text)), std::move(call_id)});
}

/// An answer has no room for a reason, so that follows as a note, unless the turn is being stopped.
void pass_on_reason(const LiveChat& chat, const std::string& reason) {
    if (chat.session.stop_requested) {
        return post_unsent_text(chat.state, chat.id, stopped_before_note, reason, wall_now());
    }
    chat.steer_turn(
        new_message(chat.words(), chat.id, "The user declined that and said: " + reason));
}

// Used where the question's turn no longer takes answers: Codex gets no reply, and the user gets
// the text back as unsent.
void return_late_answers(CoreState& state, const ToolRequest& request) {
    if (request.answers.empty()) return;
    post_unsent_text(state, request.chat_id, stopped_before_message, answers_text(request),
                     wall_now());
}

/// Nor has an allow: the note joins the turn that goes on, and the chat's thread shows it.
void pass_on_allowed_note(const LiveChat& chat, const std::string& note) {
    chat.steer_turn(chat.add_message(ThreadRole::Queued, allowed_with_note_text(note)));
}

/// The route back to the server request `id`, which asks for the call `call_id`.
AnswerRoute app_server_route(Core& core, const json::Value& id, std::string call_id) {
    // Runs when the user has decided, possibly long after the request, so it holds copies of the
    // ids and looks the chat up again. If the chat is no longer live by then, nothing is sent.
    const auto deliver = [&core, id, call_id = std::move(call_id)](
                             CoreState& state, const ToolRequest& request,
                             const PermissionDecision& decision) -> std::optional<Delivery> {
        const auto chat = LiveChat::find(core, state, request.chat_id);
        if (!chat) return std::nullopt;
        if (!request.is_question()) {
            answer_approval(chat->session, id, decision);
        } else if (takes_answers(chat->session, request.input["turn"])) {
            answer_questions(chat->session, id, request, decision);
            keep_answers_on_their_way(*chat, request, decision, call_id);
        } else {
            return_late_answers(state, request);
        }
        // Has to follow answer_approval, which sets stop_requested for a deny that interrupts a
        // running turn.
        if (const auto reason = typed_reason(decision)) {
            pass_on_reason(*chat, *reason);
        } else if (const auto* allow = std::get_if<Allow>(&decision); allow && allow->note) {
            pass_on_allowed_note(*chat, *allow->note);
        }
        return std::nullopt;
    };
    return {.kind = RouteKind::CodexRequest, .request_id = json::to_text(id), .deliver = deliver};
}

}  // namespace

std::optional<Card> codex_request_card(const ToolRequest& request, RouteKind route) {
    auto card = run_blocking([&] { return deck::request_card(request, wall_now()); });
    if (!card) return card;
    if (card->secondary) {
        // Of the buttons "always" and "session", the app-server route keeps "session" and the hook
        // route keeps neither.
        std::erase_if(*card->secondary, [&](const Secondary& button) {
            return button.id == "always" ||
                   (button.id == "session" && route == RouteKind::CodexHook);
        });
    }
    // Matched by its exact text: if deck::request_card words the title otherwise, it stays as it
    // is.
    if (card->title == "Use apply_patch?") card->title = "Apply these file changes?";
    return card;
}

void handle_server_request(Core& core, const std::string& chat_id, const json::Value& request) {
    auto asked = tool_request_of(request);
    std::optional<Card> card;
    if (asked) {
        asked->chat_id = chat_id;
        // The lock ends with this if statement, since codex_request_card blocks and has to run
        // without it.
        if (auto state = core.lock(); const auto* session = lookup(state->codex->live, chat_id)) {
            asked->cwd = session->options.cwd;
        }
        card = codex_request_card(*asked, RouteKind::CodexRequest);
    }

    auto state = core.lock();
    const auto chat = LiveChat::find(core, state, chat_id);
    // The chat may have ended while the card was being built; then there is no session left to
    // reply through.
    if (!chat) return;
    auto& session = chat->session;
    const auto& id = request["id"];
    const auto& params = request["params"];
    const auto refuse = [&](agents::RpcError code, std::string_view why) {
        session.outgoing.send(agents::jsonrpc_error_text(id, code, why));
    };
    if (!asked)
        return refuse(agents::RpcError::MethodNotFound, "Pelko does not handle this request");
    // Codex asks again only once its model has had the answers to what the turn asked before.
    if (session.turn_id && params["turnId"].as_string() == session.turn_id) chat->deliver_answers();

    if (asked->is_question()) {
        if (!can_ask(*chat, params)) {
            return refuse(agents::RpcError::InvalidParams,
                          "Pelko cannot safely answer this question.");
        }
        // A question that arrives again under the same id opens no second card.
        if (!session.seen_requests.insert(json::to_text(id)).second) return;
        chat->note_activity();
    } else if (const auto* edits =
                   lookup(session.file_changes, std::string(asked->input["item"].string_or()))) {
        // These are changes that came before the request; those that come after it are put on the
        // open card by show_file_changes. Here they are shown only for a request of the current
        // turn.
        if (card && asked->input["turnId"].as_string() == session.turn_id) card->edits = *edits;
    }
    auto route = app_server_route(core, id, std::string(params["itemId"].string_or()));
    approval_question(core, state, *std::move(asked), std::move(card), std::move(route), chat->now);
    publish_core_change(core, state);
}

// Passing no edits clears them from the open cards and forgets the item.
void show_file_changes(const LiveChat& chat, const std::string& item_id,
                       std::optional<std::vector<FileEdit>> edits) {
    for (const auto& [card_id, open] : chat.state.sessions->open_requests) {
        const auto& request = open.request;
        if (request.chat_id != chat.id || request.tool_name != patch_tool ||
            request.input["item"].as_string() != item_id) {
            continue;
        }
        if (auto* card = find_card(chat.state.store, card_id)) card->edits = edits;
    }
    auto& known = chat.session.file_changes;
    // Erasing first frees the item's own slot, so with 64 items known an update to one of them
    // still fits, while a new item is not remembered. A card that is already open shows its
    // changes all the same.
    known.erase(item_id);
    if (edits && known.size() < most_file_changes) known.emplace(item_id, *std::move(edits));
}

namespace {

/// The cards of the chat's requests that wait on no route but those that `is_dropped` picks, which
/// they no longer wait on.
std::vector<std::string> abandoned_cards(
    const LiveChat& chat, const std::function<bool(const AnswerRoute&)>& is_dropped) {
    // Only ids are gathered here, so the loop over open_requests is over before the callers
    // withdraw any card. A request that also waits on a hook route keeps that route and its card.
    std::vector<std::string> abandoned;
    for (auto& [card_id, open] : chat.state.sessions->open_requests) {
        if (open.request.chat_id != chat.id) continue;
        std::erase_if(open.routes, is_dropped);
        if (open.routes.empty()) abandoned.push_back(card_id);
    }
    return abandoned;
}

/// An answer that waits out its undo window has not reached Codex, and now never will.
std::string_view unheard_reason(const LiveChat& chat) {
    return chat.session.stop_requested ? stopped_before_note : stopped_before_message;
}

}  // namespace

void drop_request_cards(const LiveChat& chat, const std::optional<json::Value>& request_id) {
    const auto is_dropped = [&](const AnswerRoute& route) {
        // Ids are compared as JSON text, the form that app_server_route stores: the number 7 gives
        // a bare 7 and the string "7" keeps its quotes, so the two do not match.
        return route.kind == RouteKind::CodexRequest &&
               (!request_id || route.request_id == json::to_text(*request_id));
    };
    for (const auto& card_id : abandoned_cards(chat, is_dropped)) {
        withdraw_card(chat.state, card_id, NoDecision{}, SessionState::Working,
                      unheard_reason(chat));
    }
}

void drop_ended_request_cards(const LiveChat& chat) {
    const auto is_dropped = [](const AnswerRoute& route) {
        return route.kind == RouteKind::CodexRequest;
    };
    // Routes of other kinds, such as CodexHook, outlast the app-server here, and so do their
    // cards.
    for (const auto& card_id : abandoned_cards(chat, is_dropped)) {
        withdraw_card_of_ended_session(chat.state, card_id, unheard_reason(chat));
    }
}

}  // namespace pelko::codex
