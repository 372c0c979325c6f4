/*
 * Turns decisions into the JSON text that a hook prints for Claude Code. Both the permission
 * answer and the tool refusal wrap their members in `hook_specific_output`, then go through
 * `hook_printing` to become a reply. `user_note_reason` supplies wording for such a refusal, as
 * plain text that the agent reads.
 */
#include "core/sessions/hook_output.h"

#include "core/messages/tools.h"

namespace pelko::sessions {

json::Object hook_specific_output(std::string_view event_name, const json::Object& members) {
    json::Object specific{{"hookEventName", event_name}};
    for (const auto& [name, value] : members) specific.set(name, value);
    return {{"hookSpecificOutput", std::move(specific)}};
}

HookReply hook_printing(json::Object output) {
    return {.output = json::to_text(json::Value(std::move(output)))};
}

HookReply permission_hook_output(const PermissionDecision& decision) {
    json::Object decided;
    if (const auto* allow = std::get_if<Allow>(&decision)) {
        decided.set("behavior", "allow");
        // Optional members are left out when unset, so the output carries a change only where one
        // was given.
        if (allow->updated_input) decided.set("updatedInput", *allow->updated_input);
        if (allow->updated_permissions)
            decided.set("updatedPermissions", *allow->updated_permissions);
    } else if (const auto* deny = std::get_if<Deny>(&decision)) {
        decided = {{"behavior", "deny"}, {"message", deny->message}};
        if (deny->interrupt) decided.set("interrupt", true);
    } else {
        // Undecided gives the default reply, without a decision object, so it neither allows nor
        // denies.
        return {};
    }
    return hook_printing(hook_specific_output("PermissionRequest", {{"decision", decided}}));
}

HookReply pretool_denial(std::string_view reason, AfterDenial then) {
    auto output = hook_specific_output(
        "PreToolUse", {{"permissionDecision", "deny"}, {"permissionDecisionReason", reason}});
    if (then == AfterDenial::Stop) {
        // These go beside `hookSpecificOutput`, not in it: they end the agent's run, while the
        // denial inside concerns this one call.
        output.set("continue", false);
        output.set("stopReason", "Stopped from Pelko");
    }
    return hook_printing(std::move(output));
}

std::string user_note_reason(const std::optional<std::string>& note, SendMode mode) {
    // Without a note `mode` plays no part; an empty note still counts as one.
    if (!note) return "The user stopped you from Pelko. Stop here and wait for their next message.";
    constexpr std::string_view stopped = "The user stopped this action from Pelko and said: ";
    constexpr std::string_view paused = "The user paused this step from Pelko and said: ";
    // An agent's history tells by this opening that it took the words.
    static_assert(stopped.ends_with(messages::user_words_opening));
    // Rewording either opening so that it no longer ends this way fails the build.
    static_assert(paused.ends_with(messages::user_words_opening));
    if (mode == SendMode::Interrupt) {
        return std::string(stopped) + *note + "\n\nStop what you were doing and do this instead.";
    }
    return std::string(paused) + *note + "\n\nTake that into account, then carry on with the task.";
}

}  // namespace pelko::sessions
