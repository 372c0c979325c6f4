#include "core/agent_files/codex/async_questions.h"

#include "base/text.h"

namespace pelko::codex_files {

namespace {

std::optional<std::vector<std::string>> parse_options(json::View listed) {
    std::vector<std::string> options;
    if (listed.is_null()) return options;
    for (const auto option : listed.elements()) {
        if (text::is_blank(option.string_or())) return std::nullopt;
        options.emplace_back(option.string_or());
    }
    if (options.empty()) return std::nullopt;
    return options;
}

/// The id is itself JSON: ["request_user_input_async", item, index].
std::optional<QuestionKey> parse_question_id(std::string_view id) {
    json::Parser parser;
    const auto parts = parser.parse(id).elements();
    if (parts.size() != 3 || parts[0].as_string() != async_question_tool) return std::nullopt;
    auto item = parts[1].copy_string();
    const auto index = parts[2].as_uint();
    if (!item || !index) return std::nullopt;
    return QuestionKey{std::move(*item), *index};
}

}  // namespace

std::vector<AsyncQuestion> parse_async_questions(std::string_view item, json::View form) {
    if (item.empty() || !question_not_secret(form)) return {};
    std::vector<AsyncQuestion> questions;
    for (const auto question : form["questions"].elements()) {
        const auto title = question["title"].string_or();
        auto options = parse_options(question["options"]);
        if (text::is_blank(title) || !options || !question_not_secret(question)) return {};
        questions.push_back(
            {{std::string(item), questions.size()}, std::string(title), std::move(*options)});
    }
    return questions;
}

std::optional<std::string_view> unwrap_question_reply(std::string_view message) {
    message = text::trim(message);
    if (message.starts_with("# Context from my IDE setup:\n")) {
        const auto request = text::split_first(message, "\n## My request for Codex:\n");
        if (!request) return std::nullopt;
        message = text::trim(request->after);
    }
    const auto rest = text::strip_prefix(message, "<send_user_message_question_reply>");
    return rest ? text::strip_suffix(*rest, "</send_user_message_question_reply>") : std::nullopt;
}

std::vector<QuestionReply> parse_question_replies(std::string_view wrapped) {
    json::Parser parser;
    const auto document = parser.parse(wrapped);
    std::vector<QuestionReply> replies;
    for (const auto entry : document.is_object() ? std::vector{document} : document.elements()) {
        auto key = parse_question_id(entry["questionItemId"].string_or());
        auto question = entry["question"].copy_string();
        auto answer = entry["answer"].copy_string();
        if (key && question && answer) {
            replies.push_back({std::move(*key), std::move(*question), std::move(*answer)});
        }
    }
    return replies;
}

}  // namespace pelko::codex_files
