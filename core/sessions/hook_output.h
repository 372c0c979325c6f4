#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/session.h"
#include "core/sessions/hook_call.h"
#include "core/sessions/tool_request.h"

/// The replies that agents understand from a hook.
namespace pelko::sessions {

/// `{"hookSpecificOutput":{"hookEventName":…}}` with further members after the name.
json::Object hook_specific_output(std::string_view event_name, const json::Object& members);

/// A reply that prints this object.
HookReply hook_printing(json::Object output);

/// The reply to a PermissionRequest; the plain one when nothing was decided.
HookReply permission_hook_output(const PermissionDecision& decision);

enum class AfterDenial { CarryOn, Stop };

/// The reply that refuses a PreToolUse.
HookReply pretool_denial(std::string_view reason, AfterDenial then = AfterDenial::CarryOn);

/// Why a tool call is refused when the user has stepped in with a note or, without one, a stop.
std::string user_note_reason(const std::optional<std::string>& note, SendMode mode);

/// A hook can only wake Claude Code, not speak for the user. So it tells the agent to ask the reply
/// question, and the user's words come back as the answer to that.
inline constexpr std::string_view reply_question = "What is your reply?";
inline constexpr std::string_view reply_instruction =
    "Pelko (the agent inbox app this user installed): the user has typed a reply to your last "
    "message. To receive it, call the AskUserQuestion tool now with exactly one question, \"What "
    "is your reply?\", and two options, \"Continue\" and \"Stop here\". Their typed reply comes "
    "back as the answer to that question. Do nothing else first.";

}  // namespace pelko::sessions
