/*
 * Wraps the verdict on a tool request in two layers of JSON, where the inner one carries the
 * request's id and the subtype "success" even for a refusal, since only the behavior tells what
 * was decided.
 */
#include "core/agents/claude/control_response.h"

namespace pelko::claude {
namespace {

json::Object verdict(const sessions::ToolRequest& request,
                     const sessions::PermissionDecision& decision) {
    if (const auto* deny = std::get_if<sessions::Deny>(&decision)) {
        return {{"behavior", "deny"}, {"message", deny->message}, {"interrupt", deny->interrupt}};
    }
    const auto* allow = std::get_if<sessions::Allow>(&decision);
    // Unlike a refusal that was really given, this one carries no "interrupt".
    if (!allow) return {{"behavior", "deny"}, {"message", "No answer came from Pelko."}};

    json::Object allowed{{"behavior", "allow"},
                         {"updatedInput", allow->updated_input.value_or(request.input)}};
    if (allow->updated_permissions) allowed.set("updatedPermissions", *allow->updated_permissions);
    return allowed;
}

}  // namespace

std::string control_response_line(std::string_view request_id, const sessions::ToolRequest& request,
                                  const sessions::PermissionDecision& decision) {
    const json::Object response{{"subtype", "success"},
                                {"request_id", request_id},
                                {"response", verdict(request, decision)}};
    const json::Value line = json::Object{{"type", "control_response"}, {"response", response}};
    return json::to_text(line);
}

}  // namespace pelko::claude
