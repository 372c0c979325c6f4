#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/tag.h"
#include "base/json/value.h"

/// What Pelko asks of the editor's language server, and the lines that carry it over the bridge.
namespace pelko::antigravity {

struct LanguageServerCall {
    std::string_view method;
    json::Object body;
};

/// The bridge makes the calls in order, and stops at the first that fails.
using LanguageServerRequest = std::vector<LanguageServerCall>;

struct UserMessage {
    std::string_view text;
    std::string_view plan_model;
    /// It goes into the running turn, at the agent's next step.
    bool next_invocation = false;
};

namespace request {

LanguageServerRequest start_conversation(const std::optional<std::string>& folder,
                                         const std::optional<std::string>& title,
                                         const UserMessage& first_message);
LanguageServerRequest send_message(std::string_view conversation_id, const UserMessage& message);
LanguageServerRequest cancel_turn(std::string_view conversation_id);
LanguageServerRequest answer_step(std::string_view conversation_id, json::Object interaction);
LanguageServerRequest model_response(std::string_view model, std::string_view system_prompt,
                                     std::string_view prompt);
LanguageServerRequest model_config();
LanguageServerRequest quota_summary();

}  // namespace request

/// The request's line, with its line feed.
std::string language_server_request(std::string_view id, const LanguageServerRequest& request);

struct BridgeReply {
    std::string id;
    /// Every call succeeded.
    bool ok = false;
    /// Of the call that ended the request; 0 when it got no answer at all.
    uint16_t status = 0;
    /// The response bodies of the first call and of that one.
    std::string first;
    std::string last;
};

/// Why a request failed, for the user.
std::string bridge_status_text(uint16_t status);

json::Form json_form(json::Tag<BridgeReply>);

}  // namespace pelko::antigravity
