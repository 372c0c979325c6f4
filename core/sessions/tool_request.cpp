#include "core/sessions/tool_request.h"

#include "base/hash.h"
#include "base/utility.h"
#include "core/messages/tools.h"
#include "core/sessions/denials.h"
#include "core/store/answer_rules.h"

namespace pelko::sessions {
namespace {

/// A text of this size or more is no part of a shortened input but for its fingerprint.
constexpr size_t long_text_bytes = 64 << 10;

json::Value without_answers(json::Value input) {
    input.erase("answers");
    return input;
}

bool same_input(const json::Value& ours, const json::Value& theirs) {
    if (!ours.has("answers") && !theirs.has("answers")) return ours == theirs;
    return without_answers(ours) == without_answers(theirs);
}

/// A copy in which each long text is a short one made of its length and a hash of its bytes. It
/// begins with a zero byte, as the texts that agents write do not, so that a short text of an
/// agent's would have to match the hash of a long one as well to pass for it.
json::Value with_long_texts_fingerprinted(const json::Value& value) {
    if (const auto text = value.as_string(); text && text->size() >= long_text_bytes) {
        return std::string(1, '\0') +
               fmt::format("{} bytes, {:016x}", text->size(), siphash13(*text));
    }
    if (const auto* elements = value.as_array()) {
        json::Array copy;
        copy.reserve(elements->size());
        for (const auto& element : *elements)
            copy.push_back(with_long_texts_fingerprinted(element));
        return copy;
    }
    if (const auto* object = value.as_object()) {
        json::Object copy;
        for (const auto& [name, member] : *object) {
            copy.append(name, with_long_texts_fingerprinted(member));
        }
        return copy;
    }
    return value;
}

json::Array mode_change(std::string_view mode) {
    return {json::Object{{"type", "setMode"}, {"mode", mode}, {"destination", "session"}}};
}

/// The rule that the agent suggested for the request, or else one for exactly this use.
json::Array allowing_rule(const ToolRequest& request, std::string_view destination) {
    for (json::Value suggestion : request.permission_suggestions) {
        if (suggestion["type"].as_string() != "addRules") continue;
        suggestion.set("destination", destination);
        return json::Array(1, suggestion);
    }
    json::Object rule{{"toolName", request.tool_name}};
    if (request.tool_name == "Bash") rule.set("ruleContent", request.input["command"].string_or());
    return {json::Object{{"type", "addRules"},
                         {"rules", json::Array{rule}},
                         {"behavior", "allow"},
                         {"destination", destination}}};
}

Deny denial(const Answer& answer, std::string_view without_note) {
    return {.message = answer_trimmed_note(answer).value_or(std::string(without_note)),
            .interrupt = answer.action == "stop"};
}

PermissionDecision decide_permission(const ToolRequest& request, const Card& card,
                                     const Answer& answer) {
    const auto& action = answer.action;
    if (is_one_of(action, {"primary", "approve_edits"})) {
        if (!card.plan_approval || request.tool_name != plan_tool)
            return Allow{.note = answer_trimmed_note(answer)};
        // Claude Code leaves plan mode only for an allow that gives the plan back.
        return Allow{request.input, mode_change(action == "primary" ? "default" : "acceptEdits")};
    }
    if (is_one_of(action, {"always", "session"})) {
        const auto destination = action == "always" ? "localSettings" : "session";
        return Allow{.updated_permissions = allowing_rule(request, destination),
                     .note = answer_trimmed_note(answer)};
    }
    if (action == "deny") return denial(answer, plain_denial);
    if (action == "stop") return denial(answer, plain_stop);
    return NoDecision{};
}

std::optional<PermissionDecision> decide_question(ToolRequest& request, const Card& card,
                                                  const Answer& answer) {
    const auto said = answer.action == "deny" ? std::nullopt : chosen_options_text(card, answer);
    if (!said) return denial(answer, plain_no_answer);

    const auto& questions = request.input["questions"];
    const auto key = request.tool_name == codex_question_tool ? "id" : "question";
    request.answers.set(questions[request.question_index][key].string_or(), *said);
    if (request.question_index + 1 < questions.elements().size()) {
        ++request.question_index;
        return std::nullopt;
    }
    auto answered = request.input;
    if (answered.is_object()) answered.set("answers", request.answers);
    return Allow{.updated_input = std::move(answered)};
}

}  // namespace

bool answer_allows_call(const Card& card, const Answer& answer) {
    return card.kind == CardKind::Permission &&
           is_one_of(answer.action, {"primary", "approve_edits", "always", "session"});
}

std::string allowed_with_note_text(std::string_view note) {
    return fmt::format("{}{}", messages::allowed_note_prefix, note);
}

bool ToolRequest::is_question() const {
    return is_one_of(tool_name, {claude_question_tool, codex_question_tool});
}

bool ToolRequest::is_call_of(std::string_view tool, const json::Value& tool_input) const {
    if (tool != tool_name) return false;
    if (!input_shortened) return same_input(input, tool_input);
    return same_input(input, with_long_texts_fingerprinted(tool_input));
}

std::optional<ToolRequest> hook_tool_request(const json::Value& event, InputKept kept) {
    auto chat_id = event["session_id"].copy_string();
    auto tool_name = event["tool_name"].copy_string();
    if (!chat_id || !tool_name) return std::nullopt;

    const auto suggestions = event["permission_suggestions"].elements();
    ToolRequest request{
        .chat_id = *std::move(chat_id),
        .cwd = std::string(event["cwd"].string_or()),
        .tool_name = *std::move(tool_name),
        .permission_suggestions = json::Array(suggestions.begin(), suggestions.end()),
        .agent_id = std::string(event["agent_id"].string_or()),
        .prompt_id = std::string(event["prompt_id"].string_or())};
    const json::Value none = json::Object();
    const auto& input = event.has("tool_input") ? event["tool_input"] : none;
    // An answer to a question, a plan or a command gives the agent its input back, or a rule made
    // of it.
    const bool gives_input_back =
        request.is_question() || is_one_of(request.tool_name, {plan_tool, "Bash"});
    if (kept == InputKept::Whole || gives_input_back) {
        request.input = input;
    } else {
        request.input = with_long_texts_fingerprinted(input);
        request.input_shortened = true;
    }
    return request;
}

std::optional<PermissionDecision> decide_request(ToolRequest& request, const Card& card,
                                                 const Answer& answer) {
    if (card.kind == CardKind::Question) return decide_question(request, card, answer);
    return decide_permission(request, card, answer);
}

}  // namespace pelko::sessions
