/*
 * Builds the card that puts an agent's tool request to the user, either as an approval or as one
 * question with its options. `request_card` picks between the two; an approval takes its wording
 * from the tool's name, and a tool with no wording of its own is shown by name with its raw input.
 * Cards are returned and not stored here, and each build draws a new id, so building twice for one
 * request gives two separate cards. The plan functions at the end work on a request or on a card
 * that is already built.
 */
#include "core/deck/request_cards.h"

#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/messages/embeds.h"
#include "core/messages/file_edits.h"
#include "core/messages/prose.h"
#include "core/messages/tools.h"

namespace pelko::deck {
namespace {

using messages::shorten_with_ellipsis;
using sessions::ToolRequest;

// Text over one of the first three limits is shortened with an ellipsis, while a preview over its
// limit, which counts bytes, is left out whole.
constexpr size_t longest_detail_chars = 2000;
constexpr size_t longest_description_chars = 240;
constexpr size_t longest_question_chars = 200;
constexpr size_t longest_preview_bytes = 8192;

Card blank_card(CardKind kind, const ToolRequest& request, Timestamp now) {
    return {.id = new_record_id("c"),
            .kind = kind,
            .session_id = request.chat_id,
            .created_at = rfc3339_ms(now),
            .allow_note = true};
}

struct Wording {
    std::string title;
    std::optional<Detail> detail;
    std::optional<std::string> body;
};

Detail prose_detail(std::string label, std::string_view text) {
    return {std::move(label), shorten_with_ellipsis(text, longest_detail_chars)};
}

Detail code_detail(std::string label, std::string_view text) {
    return {std::move(label), shorten_with_ellipsis(text, longest_detail_chars), true};
}

/// The first member's text, or the second's when that is empty.
std::string_view either_text(const json::Value& input, const char* first, const char* second) {
    const auto text = input[first].string_or();
    return text.empty() ? input[second].string_or() : text;
}

Wording command_wording(const json::Value& input) {
    const auto command = input["command"].string_or();
    const auto description = input["description"].string_or();
    Wording wording{"Run this command?", code_detail("Command", command)};
    // A description that only repeats the command would show the same text twice. An empty one
    // gives no body either.
    if (description != command) {
        wording.body = text::non_empty(
            shorten_with_ellipsis(text::trim(description), longest_description_chars));
    }
    return wording;
}

Wording file_wording(const ToolRequest& request, const json::Value& input) {
    const auto path = either_text(input, "file_path", "notebook_path");
    std::string_view verb = request.tool_name == "Read" ? "Read" : "Edit";
    // A write may make a file or overwrite one, and the disk tells which at the moment the card is
    // built. A relative path is looked up from the request's folder.
    if (request.tool_name == "Write") {
        verb = files::exists(Path(request.cwd) / path) ? "Replace" : "Create";
    }
    return {fmt::format("{} {}?", verb, messages::file_name_or_path(path)),
            code_detail("File", messages::path_for_display(path, request.cwd))};
}

/// The tools of MCP servers are named "mcp__<server>__<tool>".
Wording unknown_tool_wording(std::string_view tool, const json::Value& input) {
    // An empty object would print as a pair of braces, which tells the user nothing, so the detail
    // is left empty.
    const bool has_no_input = input.is_object() && input.members().empty();
    auto detail = code_detail("Input", has_no_input ? "" : json::to_pretty_text(input));
    const auto served = text::strip_prefix(tool, "mcp__");
    if (!served) return {fmt::format("Use {}?", tool), std::move(detail)};
    // The split is at the first "__" after the prefix: `mcp__files__read__all` gives the server
    // `files` and the tool `read__all`. With no second "__", as in `mcp__files`, the server is
    // `files` and the whole name stands for the tool.
    const auto [server, name] =
        text::split_first(*served, "__").value_or(text::Halves{*served, tool});
    return {fmt::format("Use {} from {}?", name, server), std::move(detail)};
}

Wording approval_wording(const ToolRequest& request, const json::Value& input) {
    const auto& tool = request.tool_name;
    if (tool == "Bash") return command_wording(input);
    if (is_one_of(tool, {"Edit", "MultiEdit", "NotebookEdit", "Read", "Write"})) {
        return file_wording(request, input);
    }
    if (is_one_of(tool, {"Glob", "Grep"})) {
        return {"Search the files?", code_detail("Pattern", input["pattern"].string_or())};
    }
    if (is_one_of(tool, {"Task", "Agent"})) {
        return {"Start a helper agent?",
                prose_detail("Task", either_text(input, "description", "prompt"))};
    }
    if (tool == "WebFetch")
        return {"Open a web page?", code_detail("Address", input["url"].string_or())};
    if (tool == "WebSearch")
        return {"Search the web?", prose_detail("Search", input["query"].string_or())};
    if (tool == sessions::plan_tool) {
        return {"Start on this plan?", prose_detail("Plan", input["plan"].string_or())};
    }
    // A patch with neither text falls through to the wording for unknown tools, which shows its
    // raw input.
    if (tool == "apply_patch" && (input["item"].is_string() || input["command"].is_string())) {
        Wording wording{"Apply these file changes?"};
        if (input["item"].is_string())
            wording.body = text::non_empty(input["description"].as_string());
        return wording;
    }
    return unknown_tool_wording(tool, input);
}

Card approval_card(const ToolRequest& request, const json::Value& input, Timestamp now) {
    auto card = blank_card(CardKind::Permission, request, now);
    // The wording, the edits and the risk are all read from `input`, not from `request.input`, so
    // that the parts of the card describe the same call when the two differ.
    auto wording = approval_wording(request, input);
    card.title = std::move(wording.title);
    card.detail = std::move(wording.detail);
    card.body = std::move(wording.body);
    card.edits = messages::tool_file_edits(request.tool_name, input);

    card.primary = {.label = "Allow once"};
    // The whole command is judged, not the shortened detail, so a risky word past the 2000th
    // character still marks the button. Other tools are not judged here.
    if (request.tool_name == "Bash" &&
        messages::risky_command_words(input["command"].string_or())) {
        card.primary.risky = true;
    }
    card.secondary =
        std::vector<Secondary>{{.id = "session", .label = "Allow for session"},
                               {.id = "always", .label = "Always allow in this project"},
                               {.id = "stop", .label = "Deny and stop the agent"}};
    return card;
}

/// The inside of a text that is one fenced code block; any other text as it is.
std::string_view unfenced(std::string_view preview) {
    const auto fence = messages::opens_code_fence(preview);
    const auto opening = text::split_first(preview, "\n");
    const auto closing = opening ? text::split_last(opening->after, "\n") : std::nullopt;
    if (!fence || !opening) return preview;

    // With no newline after the opening line, what follows it is the last line and the inside is
    // empty, as for a fence closed at once.
    const auto [inside, last_line] = closing.value_or(text::Halves{.after = opening->after});
    // If the closing line also stands further up, the text holds more than one block, or prose
    // between blocks, and taking off the outer fences would garble it. It then stays whole.
    const auto closes_early = [&](auto line) { return text::trim(line) == text::trim(last_line); };
    const bool is_one_block = messages::closes_code_fence(last_line, *fence) &&
                              std::ranges::none_of(text::lines(inside), closes_early);
    return is_one_block ? inside : preview;
}

std::vector<CardOption> question_options(const json::Value& question) {
    std::vector<CardOption> options;
    for (const auto& option : question["options"].elements()) {
        // The trim comes before the fence is looked for: a newline after the closing fence would
        // otherwise leave an empty last line, and the fences would stay on.
        auto preview = text::non_blank(unfenced(text::trim(option["preview"].string_or())));
        if (preview && preview->size() > longest_preview_bytes) preview.reset();
        // Ids count from one in the order of the input: the first option is "o1". An option
        // without a label still takes its number, so the ids keep step with the agent's list.
        options.push_back({.id = fmt::format("o{}", options.size() + 1),
                           .label = std::string(option["label"].string_or()),
                           .note = text::non_blank(option["description"].as_string()),
                           .preview = std::move(preview)});
    }
    return options;
}

}  // namespace

std::optional<Card> request_card(const ToolRequest& request, Timestamp now) {
    return request_card(request, request.input, now);
}

std::optional<Card> request_card(const ToolRequest& request, const json::Value& input,
                                 Timestamp now) {
    // A question keeps the whole of its input: its answer gives it back.
    return request.is_question() ? agent_question_card(request, now)
                                 : approval_card(request, input, now);
}

std::optional<Card> agent_question_card(const ToolRequest& request, Timestamp now) {
    const auto questions = request.input["questions"].elements();
    // One card asks one question, chosen by the index. An index past the end gives no card, and so
    // does an empty list, even for index 0.
    if (request.question_index >= questions.size()) return std::nullopt;
    const auto& question = questions[request.question_index];

    auto card = blank_card(CardKind::Question, request, now);
    const auto asked = text::non_blank(question["question"].as_string());
    card.title =
        shorten_with_ellipsis(asked.value_or("The agent has a question."), longest_question_chars);
    // The index counts from zero and the text from one: index 1 of three questions reads "Question
    // 2 of 3." A lone question needs no count.
    if (questions.size() > 1) {
        card.body = fmt::format("Question {} of {}.", request.question_index + 1, questions.size());
    }
    card.options = question_options(question);
    if (question["multiSelect"].is_true()) card.multi = true;

    card.primary = {.label = "Send"};
    // With no options to pick, a typed note is the only answer there can be, so sending requires
    // one.
    if (card.options->empty()) card.primary.needs_note = true;
    // Codex has no way to hear why a question goes unanswered.
    if (request.tool_name == sessions::codex_question_tool) {
        card.secondary = std::vector<Secondary>{{.id = "deny", .label = "Don't answer"}};
    } else {
        card.secondary = std::vector<Secondary>{
            {.id = "deny", .label = "Don't answer, say why", .needs_note = true}};
    }
    return card;
}

bool lacks_plan(const ToolRequest& request) {
    // Looks at the request's own input, so a plan shown on a card by `show_written_plan` does not
    // change the result.
    return request.tool_name == sessions::plan_tool &&
           !text::non_blank(request.input["plan"].as_string());
}

void show_written_plan(Card& card, std::string_view words) {
    // The label stays and only the text is replaced. An approval card for the plan tool has a
    // detail even when its plan is empty, so there is a place for the words; a card without a
    // detail is left alone.
    if (card.detail) card.detail->text = shorten_with_ellipsis(words, longest_detail_chars);
}

// Call this after the card is built, since `approval_card` sets the label and the buttons that are
// changed here. The session, project and stop buttons all go, while the note field stays.
void make_plan_approval(Card& card) {
    card.plan_approval = true;
    card.primary.label = "Approve";
    card.secondary.reset();
}

}  // namespace pelko::deck
