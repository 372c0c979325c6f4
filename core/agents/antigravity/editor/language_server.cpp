/*
 * Builds what is asked of the editor's language server and writes it as text for the bridge. The
 * functions in `request` send nothing: each returns a list of calls, a method name with its JSON
 * body, which `language_server_request` joins into one line under an id. The outcome comes back as
 * a `BridgeReply`, whose status `bridge_status_text` puts into words for the user.
 */
#include "core/agents/antigravity/editor/language_server.h"

#include "base/json/form.h"
#include "base/url.h"

namespace pelko::antigravity {
namespace {

constexpr std::string_view service_path = "exa.language_server_pb.LanguageServerService/";
/// The bridge puts the id of the conversation that it has just started in place of this.
constexpr std::string_view started_conversation = "{cascadeId}";

LanguageServerCall message_call(std::string_view conversation_id, const UserMessage& message) {
    const json::Object planner{{"planModel", message.plan_model}};
    json::Object body{{"cascadeId", conversation_id},
                      {"items", json::Array{json::Object{{"text", message.text}}}},
                      {"cascadeConfig", json::Object{{"plannerConfig", planner}}}};
    // The key is left out unless it is wanted, so that an ordinary message says nothing of how it
    // is delivered.
    if (message.next_invocation) {
        body.set("deliveryStrategy", "MESSAGE_DELIVERY_STRATEGY_NEXT_INVOCATION");
    }
    return {"SendUserCascadeMessage", std::move(body)};
}

}  // namespace

namespace request {

LanguageServerRequest start_conversation(const std::optional<std::string>& folder,
                                         const std::optional<std::string>& title,
                                         const UserMessage& first_message) {
    // Without a folder the list stays empty, and is still sent.
    json::Array workspaces;
    if (folder) workspaces.push_back("file://" + percent_encode(*folder, "/"));
    json::Object body{{"source", "CORTEX_TRAJECTORY_SOURCE_CASCADE_CLIENT"},
                      {"trajectoryType", "CORTEX_TRAJECTORY_TYPE_CASCADE"},
                      {"workspaceUris", std::move(workspaces)}};
    if (title) body.set("title", *title);
    // The message cannot name its conversation yet, as the id exists only once the first call has
    // been answered. It carries the placeholder instead, so the two calls must stay in this order
    // and in one request.
    return {{"StartCascade", std::move(body)}, message_call(started_conversation, first_message)};
}

LanguageServerRequest send_message(std::string_view conversation_id, const UserMessage& message) {
    return {message_call(conversation_id, message)};
}

LanguageServerRequest cancel_turn(std::string_view conversation_id) {
    return {{"CancelCascadeInvocation", json::Object{{"cascadeId", conversation_id}}}};
}

LanguageServerRequest answer_step(std::string_view conversation_id, json::Object interaction) {
    return {
        {"HandleCascadeUserInteraction",
         json::Object{{"cascadeId", conversation_id}, {"interaction", std::move(interaction)}}}};
}

LanguageServerRequest model_response(std::string_view model, std::string_view system_prompt,
                                     std::string_view prompt) {
    const json::Object no_tools{{"mode", "GET_MODEL_RESPONSE_TOOL_CHOICE_MODE_NONE"}};
    return {{"GetModelResponse",
             json::Object{{"prompt", prompt},
                          {"systemPrompt", system_prompt},
                          {"model", model},
                          {"thinkingLevel", "GET_MODEL_RESPONSE_THINKING_LEVEL_LOW"},
                          {"toolChoice", no_tools}}}};
}

LanguageServerRequest model_config() {
    return {{"GetCascadeModelConfigData", json::Object()}};
}

LanguageServerRequest quota_summary() {
    return {{"RetrieveUserQuotaSummary", json::Object{{"request", json::Object()}}}};
}

}  // namespace request

// Fields are parted by tabs and the request ends at the line feed: id "7" with two calls gives 7,
// method, body, method, body. Neither the id nor a method may hold a tab or line feed; within JSON
// strings both are escaped, so the bodies keep to the line as long as they are written without
// layout.
std::string language_server_request(std::string_view id, const LanguageServerRequest& request) {
    std::string line(id);
    for (const auto& [method, body] : request) {
        line += fmt::format("\t{}{}\t{}", service_path, method, json::to_text(body));
    }
    return line + '\n';
}

// Zero has to be caught first, since it is no HTTP status but the mark of a call without an
// answer. A status with no wording of its own is shown by number, such as "Antigravity said no
// (HTTP 500)."
std::string bridge_status_text(uint16_t status) {
    if (status == 0) return "Antigravity did not answer.";
    if (status == 404) return "Antigravity no longer knows that conversation.";
    return fmt::format("Antigravity said no (HTTP {}).", status);
}

json::Form json_form(json::Tag<BridgeReply>) {
    // clang-format off
    return json::record("BridgeReply",
                        json::required("id", &BridgeReply::id),
                        json::required("ok", &BridgeReply::ok),
                        json::defaulted("status", &BridgeReply::status),
                        json::defaulted("first", &BridgeReply::first),
                        json::defaulted("last", &BridgeReply::last));
    // clang-format on
}

}  // namespace pelko::antigravity
