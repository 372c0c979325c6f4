#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/deck/finished_cards.h"
#include "core/sessions/hook_call.h"
#include "core/sessions/tool_request.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// Requests whose agent waits for the user. Each has one card, and leaves in one of three ways: its
/// card is answered, its card expires, or the agent stops waiting.
namespace pelko::sessions {

enum class RouteKind { ClaudeHook, CodexHook, ClaudeControl, CodexRequest };

/// One way back to a waiting agent. Each agent's folder makes its own routes.
struct AnswerRoute {
    RouteKind kind;
    /// Of a held hook; the route is dropped when that connection ends.
    std::optional<ConnectionId> connection;
    /// The agent's own id for the request, by which it may take the request back.
    std::string request_id;
    /// Called at most once, under the core lock. It must not wait.
    std::move_only_function<std::optional<Delivery>(CoreState&, const ToolRequest&,
                                                    const PermissionDecision&)>
        deliver;
    /// For an agent whose own input takes the answer and that shows when it has read it: keeps the
    /// words that a denial's message is, at `Words::Stage::Sending`, until then. False when it has
    /// no room for them. Under the core lock.
    std::move_only_function<bool(CoreState&, Words::Id)> follow_denial;
};

/// The route to a held PermissionRequest hook of Claude Code.
AnswerRoute claude_hook_route(ConnectionId connection, ReplySlot slot);

struct OpenRequest {
    ToolRequest request;
    std::vector<AnswerRoute> routes;  ///< A request that comes again joins the open one.
    /// What the user wrote on the questions answered so far, in the record at
    /// `Words::Stage::NextStep`: the answer to the last one carries it on, and a request that
    /// leaves without that answer gives it back.
    std::optional<Words::Id> words;

    bool waits_only_on(RouteKind kind) const;
};

enum class Place {
    InTurn,  ///< Behind the requests that came before it.
    Top,     ///< A further question takes the place of the one just answered.
};

/// Shows a card whose agent waits for the answer, and marks its chat as needing the user.
void show_waiting_card(Core& core, CoreState& state, Card card, Place place, Timestamp now);

/// Puts a request before the user. `card` is its `deck::request_card`, made before the lock was
/// taken. Without one, the request cannot be shown and is answered at once with no decision.
void approval_question(Core& core, CoreState& state, ToolRequest request, std::optional<Card> card,
                       AnswerRoute route, Timestamp now);

/// Gives the user's answer to the agent behind the card, or asks the request's next question. What
/// the user wrote comes back on a notice when no hook that waited took the answer.
/// `words` is the record's entry that holds the note, which goes on with the answer.
void answer_open_request(Core& core, CoreState& state, const Card& card, const Answer& answer,
                         Timestamp now, std::optional<Words::Id> words = std::nullopt);

bool has_open_request(const CoreState& state, std::string_view chat_id);

/// Whether the agent waits behind the card on a route whose allow has no room for a note that
/// reaches its model: Claude Code's hook, whose hook of the call's result runs in the background
/// and so tells the model nothing before it goes on. A Claude Code process that Pelko runs takes
/// such a note as a message for its next step, Codex's server as words that join the running turn,
/// and Codex's hook with the result of the call that it allowed.
bool allow_drops_note(const CoreState& state, std::string_view card_id);

/// Takes the request behind a card out of the table, and leaves the card alone.
std::optional<OpenRequest> take_open_request(CoreState& state, std::string_view card_id);

/// Answers every route of a request that was taken out.
std::vector<Delivery> deliver_decision(CoreState& state, OpenRequest open,
                                       const PermissionDecision& decision);

/// Answers every route of a request that was taken out, with the answer given on its card. What the
/// user wrote there is on its way, and saved as such, until a hook that carries it has read it; it
/// comes back on a notice once every one of them has left it unread or has gone, or when Pelko
/// closes first. Words that the record held for the undo window (`words`) go on as the same entry.
std::vector<Delivery> deliver_card_answer(CoreState& state, OpenRequest open,
                                          const PermissionDecision& decision, const Card& card,
                                          const Answer& answer,
                                          std::optional<Words::Id> words = std::nullopt);

/// Removes a card, and gives the decision to the agent that waits on it, if one does. A chat that
/// needed the user for its requests alone takes `then`: its agent goes on with the decision, or
/// asks in its own window. An answer that the undo window still held for the card will never reach
/// the agent: what the user wrote on it comes back on a notice that gives `unheard` as the reason.
void withdraw_card(CoreState& state, std::string_view card_id,
                   const PermissionDecision& decision = NoDecision{},
                   SessionState then = SessionState::Working,
                   std::string_view unheard = deck::withdrawn_reason);

/// Does so for a card whose session has ended, as its agent's `unheard` says: a window where the
/// user was typing on the card says that its session ended.
void withdraw_card_of_ended_session(CoreState& state, std::string_view card_id,
                                    std::string_view unheard);

/// Removes a card whose hold ran out, and leaves its agent to ask in its own window. What was
/// written on the request's earlier questions comes back, as it was not sent.
void expire_card(CoreState& state, const Card& card);

/// Does so for the cards of the chat's requests that `chosen` picks. True when there were any.
bool settle_requests(CoreState& state, std::string_view chat_id,
                     const std::function<bool(const OpenRequest&)>& chosen,
                     const PermissionDecision& decision = NoDecision{},
                     std::string_view unheard = deck::withdrawn_reason);

/// The same, for a chat whose session has ended (`withdraw_card_of_ended_session`).
bool settle_ended_session_requests(CoreState& state, std::string_view chat_id,
                                   const std::function<bool(const OpenRequest&)>& chosen,
                                   std::string_view unheard);

/// Does so for the requests that the user answered in the agent's own window, as the agent's later
/// events tell.
bool settle_requests_answered_elsewhere(CoreState& state, std::string_view chat_id,
                                        const std::function<bool(const OpenRequest&)>& chosen);

/// The turn is over, so the session's main agent waits for nothing. Its sub-agents still may. A
/// session that ended says so in `unheard`: its agent took no question back.
void settle_main_agent_requests(CoreState& state, std::string_view chat_id,
                                std::string_view unheard = deck::withdrawn_reason);

/// Forgets the routes of a connection that has ended, and the cards that nobody else waits on. A
/// chat that no card holds any more no longer needs the user: its agent decided in its own window,
/// or has gone. What the user wrote on such a card, answered while the undo window held the answer,
/// comes back on a notice, with `unheard`. True when a card went.
bool drop_connection_routes(CoreState& state, ConnectionId connection, std::string_view unheard);

}  // namespace pelko::sessions
