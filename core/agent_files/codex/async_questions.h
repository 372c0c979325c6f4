#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/view.h"
#include "core/records/persisted.h"

/// The questions that Codex's desktop application asks while a turn goes on. The answers come back
/// later, wrapped in a user message.
namespace pelko::codex_files {

inline constexpr std::string_view async_question_tool = "request_user_input_async";

struct AsyncQuestion {
    QuestionKey key;
    std::string title;
    std::vector<std::string> options;
    bool operator==(const AsyncQuestion&) const = default;
};

struct QuestionReply {
    QuestionKey key;
    std::string question;
    std::string answer;
};

/// False when the call, form or question is marked as secret, which Pelko never shows. Takes a
/// `json::View` or a `json::Value`.
bool question_not_secret(const auto& value) {
    const auto is_clear = [&](std::string_view flag) {
        return !value.has(flag) || value[flag].as_bool() == false;
    };
    return is_clear("isSecret") && is_clear("is_secret");
}

/// The questions of the form that `item` asked; none when any of them is malformed or secret.
std::vector<AsyncQuestion> parse_async_questions(std::string_view item, json::View form);

/// What a user message wraps, if it is the reply to a form.
std::optional<std::string_view> unwrap_question_reply(std::string_view message);

/// The well-formed answers in what `unwrap_question_reply` gave.
std::vector<QuestionReply> parse_question_replies(std::string_view wrapped);

}  // namespace pelko::codex_files
