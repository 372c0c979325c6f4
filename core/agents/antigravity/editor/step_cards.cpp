/*
 * Turns a waiting step of a conversation into a card, and the user's answer to that card into the
 * JSON object that the editor is told. Both directions start from the same step and must agree on
 * action names such as "session", "stop" and "deny". A step with several questions is put one card
 * at a time: the caller names the question by its index and keeps the array of responses, whose
 * size tells which question the next answer belongs to. Nothing is remembered here between calls.
 */
#include "core/agents/antigravity/editor/step_cards.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/history.h"
#include "core/agents/antigravity/option_ids.h"
#include "core/deck/finished_cards.h"
#include "core/messages/chat_title.h"
#include "core/messages/prose.h"
#include "core/messages/tools.h"
#include "core/store/answer_rules.h"

namespace pelko::antigravity {
namespace {

using namespace antigravity_files;

constexpr size_t question_limit = 200;
constexpr size_t reason_limit = 240;
constexpr size_t detail_limit = 2000;

// `index` must be below the number of questions; card_for checks that before it calls.
Card question_card(const PendingQuestions& questions, size_t index) {
    const auto& question = questions[index];
    Card card{.kind = CardKind::Question,
              .title = text::is_blank(question.text)
                           ? "The agent has a question."
                           : messages::shorten_one_line(question.text, question_limit),
              .primary = {.label = "Send"},
              .secondary = std::vector<Secondary>{{"deny", "Don't answer"}},
              .allow_note = true};
    // The second of three questions says "Question 2 of 3."; a lone question gets no such line.
    if (questions.size() > 1)
        card.body = fmt::format("Question {} of {}.", index + 1, questions.size());
    // The options keep the question's order, because question_response uses the picked indexes on
    // the same list.
    for (const auto& option : question.options) add_numbered_option(card, option.text);
    if (question.multi_select) card.multi = true;
    // Without options, the note is the only way to answer.
    if (question.options.empty()) card.primary.needs_note = true;
    return card;
}

struct Wording {
    std::string title;
    std::string detail_label;
};

// Known actions are matched before the tool's name is looked at, so a "command" is worded as one
// whatever tool asks.
Wording wording_of(const PendingPermission& permission, std::string_view tool_name) {
    const auto& action = permission.action;
    const auto path = file_url_to_path(permission.target);
    if (action == "mcp") return {"Use this tool?", "Tool"};
    if (action == "command") return {"Run this command?", "Command"};
    if (is_one_of(action, {"url", "read_url", "execute_url"}))
        return {"Open a web page?", "Address"};
    if (is_one_of(action, {"read_file", "file_read"}))
        return {fmt::format("Read {}?", path), "File"};
    if (is_one_of(action, {"write_file", "file_write"}))
        return {fmt::format("Change {}?", path), "File"};
    if (tool_name.empty()) return {"Allow this?", "Input"};
    // A tool named `list_dir` gives "Use list dir?".
    return {fmt::format("Use {}?", text::replace_all(tool_name, "_", " ")), "Input"};
}

Card permission_card(const PendingStep& step, const PendingPermission& permission) {
    auto [title, detail_label] = wording_of(permission, step.tool_name);
    // A step without a target shows its arguments as JSON text instead.
    const auto input = permission.target.empty() ? json::to_text(step.args) : permission.target;
    Card card{.kind = CardKind::Permission,
              .title = std::move(title),
              .detail = Detail{.label = std::move(detail_label),
                               .text = messages::shorten_with_ellipsis(input, detail_limit),
                               .mono = true},
              .primary = {.label = "Allow once"},
              .secondary = std::vector<Secondary>{{"session", "Allow for session"},
                                                  {"stop", "Deny and stop the agent"}},
              .allow_note = true};
    // The explanation goes before the reason. When both are blank, the card has no body.
    const auto& reason =
        text::is_blank(permission.explanation) ? permission.reason : permission.explanation;
    if (!text::is_blank(reason)) card.body = messages::shorten_one_line(reason, reason_limit);
    // The whole input is checked and not the shortened detail, so risky words that the card cuts
    // off still mark the button.
    if (permission.action == "command" && messages::risky_command_words(input))
        card.primary.risky = true;
    return card;
}

// A question index past the end falls through to the last card, which has no answer to give and
// only links to Antigravity.
Card card_for(const PendingStep& step, size_t question_index) {
    if (const auto* permission = std::get_if<PendingPermission>(&step.kind)) {
        return permission_card(step, *permission);
    }
    const auto* questions = std::get_if<PendingQuestions>(&step.kind);
    if (questions && question_index < questions->size())
        return question_card(*questions, question_index);

    const Link link = deck::antigravity_link();
    return {.kind = CardKind::Permission,
            .title = "Antigravity is waiting for you.",
            .body = "Pelko can't answer this kind of prompt. Answer it in Antigravity.",
            .links = std::vector{link},
            .primary = {.label = link.label}};
}

/// Nothing is allowed by an action that is not known to allow it.
json::Object permission_verdict(const Answer& answer) {
    if (answer.action == "primary") return {{"allow", true}, {"scope", "PERMISSION_SCOPE_ONCE"}};
    if (is_one_of(answer.action, {"session", "always"})) {
        return {{"allow", true}, {"scope", "PERMISSION_SCOPE_CONVERSATION"}};
    }
    // Every action not matched above ends here as a denial. The user's own note, if there is one,
    // takes the place of the usual sentence.
    const auto usual = answer.action == "stop" ? "The user stopped you from Pelko. Do nothing else."
                                               : "The user denied this from Pelko.";
    return {{"allow", false}, {"userDenyInstruction", answer_trimmed_note(answer).value_or(usual)}};
}

std::optional<json::Object> question_response(const PendingQuestion& question,
                                              const Answer& answer) {
    const auto picked = parse_choice_indexes(answer, question.options.size());
    if (!picked) return std::nullopt;
    json::Object response{{"question", question.text}};
    for (const size_t index : *picked) {
        // The editor is told option ids, not positions: picks 0 and 2 among the ids a, b, c give a
        // and c. Without picks the key is not touched.
        response.ensure_array("selectedOptionIds").push_back(question.options[index].id);
    }
    if (const auto note = answer_trimmed_note(answer)) response.set("writeInResponse", *note);
    return response;
}

// The size of `responses` is the place in the list. With three questions and one response, the
// answer is read against `questions[1]`; two responses are still too few, so nothing is returned,
// and the next answer completes the verdict.
std::optional<json::Object> questions_verdict(const PendingQuestions& questions,
                                              const Answer& answer, json::Array& responses) {
    // A skipped card adds no response, so the same question stays due. The size check keeps the
    // index used below in range, also when there are no questions at all.
    if (answer.action == "skip" || responses.size() >= questions.size()) return std::nullopt;
    const bool is_cancelled = answer.action == "deny";
    if (is_cancelled) {
        // Denying one question cancels the whole step: earlier answers are dropped and each
        // question is marked as skipped. That fills the array, so the check below lets the verdict
        // through.
        responses.clear();
        for (const auto& question : questions) {
            responses.push_back(json::Object{{"question", question.text}, {"skipped", true}});
        }
    } else if (auto response = question_response(questions[responses.size()], answer)) {
        responses.push_back(*std::move(response));
    }
    if (responses.size() < questions.size()) return std::nullopt;
    // The exchange also empties the caller's array, so no response is left over once the verdict
    // is made.
    return json::Object{{"responses", std::exchange(responses, {})}, {"cancelled", is_cancelled}};
}

}  // namespace

// Each call asks for a new id, so calling again for the same step makes another card and does not
// update the first.
Card antigravity_step_card(std::string_view chat_id, const PendingStep& step, size_t question_index,
                           Timestamp now) {
    Card card = card_for(step, question_index);
    card.id = new_record_id("c");
    card.session_id = chat_id;
    card.created_at = rfc3339_ms(now);
    return card;
}

std::optional<json::Object> antigravity_interaction(const PendingStep& step, const Card& card,
                                                    const Answer& answer, json::Array& responses) {
    json::Object interaction{{"trajectoryId", step.trajectory_id}, {"stepIndex", step.step_index}};
    // Any action gives a verdict for a permission, and `responses` is left alone.
    if (std::holds_alternative<PendingPermission>(step.kind)) {
        interaction.set("permission", permission_verdict(answer));
        return interaction;
    }
    const auto* questions = std::get_if<PendingQuestions>(&step.kind);
    // An answer that does not fit is turned away before `responses` is touched, so the question
    // can be answered again.
    if (!questions || !answer_is_valid(card, answer)) return std::nullopt;
    auto verdict = questions_verdict(*questions, answer, responses);
    if (!verdict) return std::nullopt;
    interaction.set("askQuestion", *std::move(verdict));
    return interaction;
}

}  // namespace pelko::antigravity
