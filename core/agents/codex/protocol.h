#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

/// What the messages of Codex's app-server say.
namespace pelko::codex {

/// The tool under whose name a request to change files is held.
inline constexpr std::string_view patch_tool = "apply_patch";

json::Value codex_initialize_params();
json::Value codex_text_input(std::string_view text);

struct PermissionPolicy {
    std::string_view sandbox;
    std::string_view approval;
};
PermissionPolicy codex_permission_policy(std::string_view permission_mode);

/// The command of a command item or of the request to approve one, without the shell around it.
std::string codex_command_text(const json::Value& item);

/// The last thing that the agent said in a turn; empty when the turn does not tell.
std::string codex_agent_text(const json::Value& turn);

/// An error's message and, after a space, Codex's classification of it.
std::string codex_error_text(const json::Value& error);
bool is_model_not_found(std::string_view error_text);
/// Whether the error is Codex asking for a sign-in.
bool is_sign_in_error(std::string_view error_text);

/// The model that the account would get, by the result of "model/list".
std::optional<std::string> default_model_in(const json::Value& model_list);

/// Whether a card can ask every question of a request for user input. Secret ones it must not.
bool codex_questions_answerable(const json::Value& request);

}  // namespace pelko::codex
