/*
 * Builds the values that Codex is given, namely the greeting, text input and permission policy,
 * and reads the ones that it gives back: commands, agent text, errors, models and questions. The
 * functions keep no state and work on their arguments alone. The text made from an error is what
 * the two error checks are meant to search, so its form and their search words belong together.
 */
#include "core/agents/codex/protocol.h"

#include <ranges>
#include <set>

#include "base/distribution.h"
#include "base/text.h"
#include "core/agent_files/codex/async_questions.h"
#include "core/agent_files/codex/command_text.h"
#include "core/agent_files/codex/rollout_facts.h"

namespace pelko::codex {

namespace {

bool has_text(const json::Value& object, std::string_view member) {
    return !text::is_blank(object[member].string_or());
}

// A question needs an id and a text, must not ask for a secret, and may have options only if each
// has a label. An empty list of options passes, as there is none without a label.
bool is_answerable(const json::Value& question) {
    const auto& options = question["options"];
    return has_text(question, "id") && has_text(question, "question") &&
           codex_files::question_not_secret(question) &&
           (options.is_null() || options.is_array()) &&
           std::ranges::all_of(options.elements(),
                               [](const auto& option) { return has_text(option, "label"); });
}

}  // namespace

json::Value codex_initialize_params() {
    return json::Object{
        {"clientInfo", json::Object{{"name", codex_files::pelko_originator},
                                    {"title", "Pelko"},
                                    {"version", distribution::version}}},
        {"capabilities", json::Object{{"experimentalApi", true}}},
    };
}

json::Value codex_text_input(std::string_view text) {
    json::Value input;
    input.push(json::Object{{"type", "text"}, {"text", text}});
    return input;
}

// Only "full-access" lifts the sandbox and the approvals. A mode that is not known here falls to
// "workspace-write" with "on-request", so a misspelt one cannot give full access.
PermissionPolicy codex_permission_policy(std::string_view permission_mode) {
    if (permission_mode == "full-access") return {"danger-full-access", "never"};
    return {permission_mode == "read-only" ? "read-only" : "workspace-write", "on-request"};
}

std::string codex_command_text(const json::Value& item) {
    const auto& command = item["command"];
    // The command comes as one line or as a list of words. Words in the list that are not strings
    // are left out.
    if (const auto line = command.as_string()) return codex_files::command_from_line(*line);
    std::vector<std::string_view> words;
    for (const auto& word : command.elements()) {
        if (word.is_string()) words.push_back(word.string_or());
    }
    return codex_files::command_from_words(words);
}

std::string codex_agent_text(const json::Value& turn) {
    // Goes from the end, so the last agent message is the one given, even if its text is empty.
    for (const auto& item : turn["items"].elements() | std::views::reverse) {
        if (item["type"].as_string() == "agentMessage")
            return std::string(item["text"].string_or());
    }
    return {};
}

std::string codex_error_text(const json::Value& error) {
    const auto& classification = error["codexErrorInfo"];
    // The classification is added as JSON so that searches of the text can find it: the message
    // "Failed" with the classification "unauthorized" gives `Failed "unauthorized"`.
    return fmt::format("{} {}", error["message"].string_or(),
                       classification.is_null() ? "" : json::to_text(classification));
}

bool is_model_not_found(std::string_view error_text) {
    const auto said = text::to_lower(error_text);
    // The text is in lower case by now, so the second form also finds "modelNotFound".
    return said.contains("model_not_found") || said.contains("modelnotfound") ||
           (said.contains("model") && said.contains("not supported"));
}

bool is_sign_in_error(std::string_view error_text) {
    const auto said = text::to_lower(error_text);
    return said.contains("401") || said.contains("unauthorized") || said.contains("log in") ||
           said.contains("login");
}

std::optional<std::string> default_model_in(const json::Value& model_list) {
    const json::Value* chosen = nullptr;
    for (const auto& model : model_list["data"].elements()) {
        if (model["hidden"].is_true()) continue;
        // The first visible model marked as default ends the search, and if its id is empty the
        // result is nothing, not the fallback. Without such a mark the first visible model is
        // taken.
        if (model["isDefault"].is_true()) return text::non_empty(model["id"].as_string());
        if (!chosen) chosen = &model;
    }
    return chosen ? text::non_empty((*chosen)["id"].as_string()) : std::nullopt;
}

// It is all or nothing: one question that cannot be answered rules out the whole request, and so
// does an empty list. Ids must differ, so of two questions with the id "a" the second makes this
// false.
bool codex_questions_answerable(const json::Value& request) {
    std::set<std::string_view> ids;
    for (const auto& question : request["questions"].elements()) {
        if (!is_answerable(question) || !ids.insert(question["id"].string_or()).second)
            return false;
    }
    return !ids.empty();
}

}  // namespace pelko::codex
