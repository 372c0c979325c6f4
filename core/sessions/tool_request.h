#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.h"
#include "core/records/card.h"

/// An agent's wish to use a tool or to ask the user, and what the user's answer makes of it.
namespace pelko::sessions {

inline constexpr std::string_view claude_question_tool = "AskUserQuestion";
inline constexpr std::string_view codex_question_tool = "item/tool/requestUserInput";
inline constexpr std::string_view plan_tool = "ExitPlanMode";

struct ToolRequest {
    std::string chat_id;
    std::string cwd;
    std::string tool_name;
    json::Value input;
    json::Array permission_suggestions;
    std::string agent_id;   ///< The sub-agent that asks; empty for the session's main agent.
    std::string prompt_id;  ///< The prompt that the turn belongs to, when a hook told.
    /// The agent's process that asks and waits, when its hook told: another process that runs the
    /// same chat settles none of it.
    std::optional<std::uint32_t> run;

    /// Of a question tool: which of its questions is being asked, and the answers so far.
    size_t question_index = 0;
    json::Object answers;
    /// The input's long texts are kept only as fingerprints (`shorten_input`).
    bool input_shortened = false;

    bool is_question() const;
    /// Whether it is this very call, whether or not the input holds its answers by now.
    bool is_call_of(std::string_view tool, const json::Value& tool_input) const;
};

enum class InputKept : std::uint8_t {
    Whole,
    /// Where the answer gives the agent none of its input back (for any tool but a question, a
    /// plan or a command), the input's long texts, such as the content of a file to write, which
    /// may be megabytes while the agent waits for hours, are not copied: their fingerprints stand
    /// for them, by which `is_call_of` still knows the call. Its card is then made from the event's
    /// own input (`deck::request_card`).
    Shortened,
};

/// The request in a tool event of a hook; nothing without a session id and a tool name.
std::optional<ToolRequest> hook_tool_request(const json::Value& event,
                                             InputKept kept = InputKept::Whole);

/// The card went away unanswered: the agent is left to ask in its own way.
struct NoDecision {
    bool operator==(const NoDecision&) const = default;
};

struct Allow {
    std::optional<json::Value> updated_input;
    std::optional<json::Array> updated_permissions;  ///< Rules or a mode for the agent to take on.
    /// What the user wrote with the allow, for the model. An allow with a note is refused where a
    /// route has no room for it (`allow_drops_note`).
    std::optional<std::string> note;
    bool operator==(const Allow&) const = default;
};

struct Deny {
    std::string message;
    bool interrupt = false;  ///< The agent is to end its turn.
    bool operator==(const Deny&) const = default;
};

using PermissionDecision = std::variant<NoDecision, Allow, Deny>;

/// Whether the answer allows a tool call of a permission card, rather than denying or answering it.
bool answer_allows_call(const Card& card, const Answer& answer);

/// What the model reads of a note that the user wrote with an allow.
std::string allowed_with_note_text(std::string_view note);

/// The message of a denial for which the user gave no reason.
inline constexpr std::string_view plain_denial = "The user denied this.";

/// What the answer to the request's card decides. An action that the card does not offer decides
/// nothing. For a question the answer is noted in the request; when a further question follows, the
/// request moves on to that one and there is no result yet.
std::optional<PermissionDecision> decide_request(ToolRequest& request, const Card& card,
                                                 const Answer& answer);

}  // namespace pelko::sessions
