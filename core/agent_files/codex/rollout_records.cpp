#include "core/agent_files/codex/rollout_records.h"

#include <charconv>

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/async_questions.h"
#include "core/agent_files/codex/command_text.h"
#include "core/agent_files/task_items.h"
#include "core/agent_files/thread_items.h"
#include "core/messages/chat_title.h"
#include "core/messages/tools.h"

namespace pelko::codex_files {

namespace {

constexpr size_t command_limit_chars = 120;
constexpr std::string_view form_id_prefix = "cx-form-";
constexpr std::string_view allowed_note_id_prefix = "cx-note-";
constexpr std::string_view patch_begin = "*** Begin Patch";
/// The tool by which Codex asks the user and waits; `async_question_tool` asks without waiting.
constexpr std::string_view blocking_question_tool = "request_user_input";

using Item = std::optional<ThreadItem>;

std::string command_of(json::View source) {
    if (auto parsed = source["parsed_cmd"][0]["cmd"].copy_string()) return std::move(*parsed);
    const auto command = source["command"];
    if (auto line = command.copy_string()) return std::move(*line);
    std::vector<std::string_view> words;
    for (const auto word : command.elements()) {
        if (word.is_string()) words.push_back(word.string_or());
    }
    return command_from_words(words);
}

/// A rollout writes its members as `exit_code`, and Codex's messages as `exitCode`.
json::View exit_code(json::View source) {
    const auto code = source["exit_code"];
    return code.exists() ? code : source["exitCode"];
}

/// Whether a call's text holds a patch, as its own or inside the text of its arguments.
bool holds_patch(json::View payload) {
    return payload["input"].string_or().contains(patch_begin) ||
           payload["arguments"].string_or().contains(patch_begin);
}

/// Codex gives its model the context of a hook as a message of its own.
bool is_hook_context(json::View payload) {
    return payload["type"].as_string() == "message" && payload["role"].as_string() == "developer";
}

/// Codex gives the message of a request that a hook refused as the result of the call, within an
/// error that quotes it twice, as its errors print texts: `… { message: "Rejected(\"…\")" }`.
constexpr std::string_view refusal_error_opening = "{ message: \"";
constexpr std::string_view refusal_error_closing = " }";
constexpr std::string_view refusal_opening = "Rejected(\"";
constexpr std::string_view refusal_closing = ")";

/// The escapes by which Codex quotes a text, and the characters that they stand for.
constexpr std::pair<char, char> quoting_escapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'0', '\0'},
};
/// Any other character that it escapes is written as `\u{hex}`.
constexpr std::string_view code_escape_opening = "\\u{";
constexpr size_t code_escape_most_digits = 6;

/// The character of the escape `\u{hex}` at the start of `text`, and the size of the escape.
std::optional<text::Decoded> code_escape(std::string_view text) {
    if (!text.starts_with(code_escape_opening)) return std::nullopt;
    const auto digits = text.substr(code_escape_opening.size(), code_escape_most_digits + 1);
    const auto closing = digits.find('}');
    if (closing == 0 || closing == digits.npos) return std::nullopt;
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + closing, code, 16);
    const bool is_scalar = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (error != std::errc() || end != digits.data() + closing || !is_scalar) return std::nullopt;
    return text::Decoded{code, code_escape_opening.size() + closing + 1};
}

/// The character that the quoting escape at the start of `text` stands for, and its size.
std::optional<text::Decoded> quoting_escape(std::string_view text) {
    if (text.size() < 2 || text[0] != '\\') return std::nullopt;
    for (const auto& [letter, character] : quoting_escapes) {
        if (text[1] == letter) return text::Decoded{static_cast<char32_t>(character), 2};
    }
    return code_escape(text);
}

/// A text that Codex quoted, as it was, and what follows its closing quote.
struct Unquoted {
    std::string text;
    std::string_view rest;
};

/// The quoted text that `quoted` begins with, up to its closing quote, with the quoting undone.
/// Absent when no quote closes it, or a backslash in it begins no escape: Codex did not quote it.
std::optional<Unquoted> unquoted(std::string_view quoted) {
    std::string plain;
    for (size_t at = 0; at < quoted.size();) {
        if (quoted[at] == '"') return Unquoted{std::move(plain), quoted.substr(at + 1)};
        if (quoted[at] != '\\') {
            plain += quoted[at++];
            continue;
        }
        const auto escape = quoting_escape(quoted.substr(at));
        if (!escape) return std::nullopt;
        text::append_char(plain, escape->character);
        at += escape->size;
    }
    return std::nullopt;
}

/// The message of the refused request whose error `output` is, with Codex's quoting undone.
std::optional<std::string> refusal_message(std::string_view output) {
    const auto opening = output.find(refusal_error_opening);
    if (opening == output.npos) return std::nullopt;
    const auto error = unquoted(output.substr(opening + refusal_error_opening.size()));
    if (!error || error->rest != refusal_error_closing) return std::nullopt;
    const auto refusal = text::strip_prefix(error->text, refusal_opening);
    auto message = refusal ? unquoted(*refusal) : std::nullopt;
    if (!message || message->rest != refusal_closing) return std::nullopt;
    return std::move(message->text);
}

/// Turns one record's payload into an item.
class PayloadReader {
public:
    PayloadReader(uint64_t number, RolloutQuestionState& questions, TaggedMessages tagged)
        : number_(number), questions_(questions), tagged_(tagged) {}

    Item event(json::View payload, EventStyle style) {
        const auto kind = payload["type"].string_or();
        if (kind == "task_started") {
            questions_ = {};
            return {};
        }
        if (style == EventStyle::CompletedItems) {
            return kind == "item_completed" ? completed_item(payload["item"]) : Item();
        }
        const auto message = text::trim(payload["message"].string_or());
        if (kind == "user_message") return user_message({}, std::string(message));
        if (kind == "agent_message") return item({}, ThreadRole::Agent, std::string(message));
        if (kind == "exec_command_end") return command({}, payload);
        return {};
    }

    Item response(json::View payload) {
        const auto kind = payload["type"].string_or();
        if (is_one_of(kind, {"function_call", "custom_tool_call"})) remember_patch(payload);
        if (is_one_of(kind, {"function_call_output", "custom_tool_call_output"})) {
            if (auto refused = refused_patch(payload)) return refused;
        }
        if (kind == "function_call") return call(payload);
        if (kind == "function_call_output") return call_answers(payload);
        if (is_hook_context(payload)) return allowed_note(payload);
        if (kind == "message" && !questions_.open_questions.empty() &&
            payload["role"].as_string() == "user") {
            const auto message = rollout_content_text(payload["content"]);
            if (const auto wrapped = unwrap_question_reply(message)) return form_answers(*wrapped);
        }
        return {};
    }

private:
    /// Without an id of Codex's own, the item is named after its record.
    Item item(std::string_view codex_id, ThreadRole role, std::string text,
              std::optional<std::vector<std::string>> detail = {}) const {
        if (text.empty()) return {};
        auto id = codex_id.empty() ? fmt::format("cx-{}", number_) : "cx-" + std::string(codex_id);
        return ThreadItem{.id = std::move(id),
                          .role = role,
                          .text = std::move(text),
                          .detail = std::move(detail)};
    }

    Item form_item(ThreadRole role, std::string text) const {
        if (text.empty()) return {};
        return ThreadItem{.id = fmt::format("{}{}", form_id_prefix, number_),
                          .role = role,
                          .text = std::move(text)};
    }

    Item completed_item(json::View completed) {
        const auto id = completed["id"].string_or();
        const auto type = completed["type"].string_or();
        if (type == "CommandExecution") return command(id, completed);
        if (is_one_of(type, {"FileChange", "PatchApply"})) return file_change(id, completed);
        if (type == "UserMessage") {
            return user_message(id, rollout_content_text(completed["content"]));
        }
        if (type != "AgentMessage") return {};
        if (completed["delivery"].as_string() == "async" && completed["questions"][0].exists()) {
            return async_form(id, completed);
        }
        return item(id, ThreadRole::Agent, rollout_content_text(completed["content"]));
    }

    /// The patch's own order names the files; the item's list of changes is in no order.
    Item file_change(std::string_view id, json::View completed) {
        FileChange change{.status = completed["status"].string_or(),
                          .error = completed["stderr"].string_or()};
        if (auto patch = questions_.pending_patches.extract(std::string(id))) {
            change.paths = std::move(patch.mapped());
        } else {
            change.in_patch_order = false;
            for (const auto& [path, _] : completed["changes"].members()) {
                change.paths.emplace_back(path);
            }
        }
        auto line = file_change_item(file_change_lines(change));
        return item(id, ThreadRole::Activity, std::move(line.text), std::move(line.detail));
    }

    /// A patch goes to Codex as the text of a call of its own tool, or inside a shell command.
    void remember_patch(json::View payload) {
        const auto call_id = payload["call_id"].string_or();
        if (call_id.empty() || !holds_patch(payload)) return;
        json::Parser parser;
        const auto arguments = parser.parse(payload["arguments"].string_or());
        for (const auto source : {payload["input"], arguments["input"], arguments["patch"],
                                  arguments["cmd"], arguments["command"]}) {
            const auto words = source.elements();
            const auto text = words.empty() ? source.string_or() : words.back().string_or();
            if (!text.contains(patch_begin)) continue;
            if (auto paths = patch_paths(text); !paths.empty()) {
                questions_.pending_patches[std::string(call_id)] = std::move(paths);
            }
            return;
        }
    }

    /// Codex tells of a patch that it refused before touching a file only in the call's output.
    Item refused_patch(json::View payload) {
        if (questions_.pending_patches.empty()) return {};
        auto patch =
            questions_.pending_patches.extract(std::string(payload["call_id"].string_or()));
        if (!patch) return {};
        const auto output = payload["output"].string_or();
        if (!output.starts_with("apply_patch verification failed") &&
            !output.starts_with("patch rejected")) {
            return {};
        }
        auto line = file_change_item(
            file_change_lines({.status = "declined", .paths = std::move(patch.mapped())}));
        return item({}, ThreadRole::Activity, std::move(line.text), std::move(line.detail));
    }

    /// What the user wrote with an allow reaches Codex in the context of the call's result; the
    /// thread shows it as the user's.
    Item allowed_note(json::View payload) const {
        auto text = rollout_content_text(payload["content"]);
        if (!text.starts_with(messages::allowed_note_prefix)) return {};
        return ThreadItem{.id = fmt::format("{}{}", allowed_note_id_prefix, number_),
                          .role = ThreadRole::User,
                          .text = std::move(text)};
    }

    Item user_message(std::string_view id, std::string message) {
        if (const auto wrapped = unwrap_question_reply(message)) return form_answers(*wrapped);
        // Codex sends the model its own context as user messages in tags.
        if (message.starts_with('<') && tagged_ == TaggedMessages::Skipped) return {};
        return item(id, ThreadRole::User, std::move(message));
    }

    /// An older record tells of a command only once it has run.
    Item command(std::string_view id, json::View source) const {
        const auto status = source["status"];
        const bool ran =
            !status.exists() || command_ran(status.string_or(), exit_code(source).is_number());
        return item(id, ThreadRole::Activity,
                    std::string(ran ? "Ran " : messages::not_run_prefix) +
                        messages::shorten_one_line(command_of(source), command_limit_chars));
    }

    Item call(json::View payload) {
        const auto name = payload["name"].string_or();
        if (!is_one_of(name, {"update_plan", blocking_question_tool, async_question_tool}))
            return {};
        json::Parser parser;
        const auto arguments = parser.parse(payload["arguments"].string_or());
        if (name == "update_plan") return plan(arguments["plan"]);

        const auto call_id = payload["call_id"].string_or();
        if (call_id.empty()) return {};
        if (!question_not_secret(payload)) {
            if (name == async_question_tool) questions_.seen_async_calls.emplace(call_id);
            return {};
        }
        if (!arguments.exists()) return {};
        return name == async_question_tool ? async_form(call_id, arguments)
                                           : blocking_form(call_id, arguments);
    }

    Item plan(json::View steps) const {
        const auto tasks = agent_files::parse_task_items(steps);
        if (!tasks) return {};
        return ThreadItem{.id = fmt::format("cx-tasks-{}", number_),
                          .role = ThreadRole::Activity,
                          .text = "Tasks",
                          .tasks = agent_files::shown_tasks(*tasks)};
    }

    Item blocking_form(std::string_view call_id, json::View form) {
        if (!question_not_secret(form)) return {};
        std::vector<std::string> ids;
        std::vector<std::string> paragraphs;
        for (const auto question : form["questions"].elements()) {
            std::string paragraph(question["question"].string_or());
            if (text::is_blank(paragraph) || !question_not_secret(question)) return {};
            for (const auto option : question["options"].elements()) {
                const auto label = option.string_or(option["label"].string_or());
                if (!label.empty()) paragraph.append("\n- ").append(label);
            }
            ids.emplace_back(question["id"].string_or());
            paragraphs.push_back(std::move(paragraph));
        }
        if (ids.empty()) return {};
        questions_.pending_calls[std::string(call_id)] = std::move(ids);
        return form_item(ThreadRole::Agent, text::join(paragraphs, "\n\n"));
    }

    Item call_answers(json::View payload) {
        if (questions_.pending_calls.empty()) return {};
        const auto call =
            questions_.pending_calls.extract(std::string(payload["call_id"].string_or()));
        if (!call) return {};
        json::Parser parser;
        const auto given = parser.parse(payload["output"].string_or())["answers"];
        std::vector<std::string_view> answers;
        for (const auto& id : call.mapped()) {
            for (const auto answer : given[id]["answers"].elements()) {
                if (answer.is_string()) answers.push_back(answer.string_or());
            }
        }
        return form_item(ThreadRole::User, text::join(answers, "\n"));
    }

    /// Codex records a form both as a call and as a message; it is shown once.
    Item async_form(std::string_view id, json::View form) {
        if (!questions_.seen_async_calls.emplace(id).second) return {};
        std::vector<std::string> paragraphs;
        for (const auto& question : parse_async_questions(id, form)) {
            auto& paragraph = paragraphs.emplace_back(question.title);
            for (const auto& option : question.options) paragraph.append("\n- ").append(option);
            questions_.open_questions[question.key] = question.title;
        }
        return form_item(ThreadRole::Agent, text::join(paragraphs, "\n\n"));
    }

    Item form_answers(std::string_view wrapped) {
        std::vector<std::string> answers;
        for (auto& reply : parse_question_replies(wrapped)) {
            const auto* title = lookup(questions_.open_questions, reply.key);
            if (!title || *title != reply.question) continue;
            questions_.open_questions.erase(reply.key);
            answers.push_back(std::move(reply.answer));
        }
        return form_item(ThreadRole::User, text::join(answers, "\n"));
    }

    uint64_t number_;
    RolloutQuestionState& questions_;
    TaggedMessages tagged_;
};

}  // namespace

std::optional<RecordHead> record_head(std::string_view line) {
    const auto skip = [&](std::string_view expected) {
        if (!line.starts_with(expected)) return false;
        line.remove_prefix(expected.size());
        return true;
    };
    const auto up_to = [&](auto is_end) { return std::ranges::find_if(line, is_end); };
    // A text with its quotes, where it holds no escape.
    const auto text = [&]() -> std::optional<std::string_view> {
        if (!skip("\"")) return std::nullopt;
        const auto end = up_to([](char c) { return c == '"' || c == '\\'; });
        if (end == line.end() || *end != '"') return std::nullopt;
        const std::string_view read(line.begin(), end);
        line.remove_prefix(read.size() + 1);
        return read;
    };
    // The record's own members come before its payload, each a text or a number.
    std::optional<std::string_view> type;
    if (!skip("{")) return std::nullopt;
    for (bool first = true; first || skip(","); first = false) {
        const auto name = text();
        if (!name || !skip(":")) return std::nullopt;
        if (*name == "payload") {
            const auto payload_type = skip(R"({"type":)") ? text() : std::nullopt;
            if (!type || !payload_type) return std::nullopt;
            return RecordHead{.type = *type, .payload_type = *payload_type};
        }
        if (line.starts_with('"')) {
            const auto value = text();
            if (!value) return std::nullopt;
            if (*name == "type") type = value;
            continue;
        }
        // A number, up to the next member: a value of another kind is not read here.
        const auto end = up_to([](char c) { return std::string_view(R"(,}"{[)").contains(c); });
        if (end == line.end() || *end != ',') return std::nullopt;
        line.remove_prefix(end - line.begin());
    }
    return std::nullopt;
}

std::optional<ThreadItem> parse_rollout_event(json::View record, uint64_t number, EventStyle style,
                                              RolloutQuestionState& questions,
                                              TaggedMessages tagged) {
    PayloadReader reader(number, questions, tagged);
    const auto type = record["type"].string_or();
    auto item = type == "event_msg"       ? reader.event(record["payload"], style)
                : type == "response_item" ? reader.response(record["payload"])
                                          : Item();
    if (item) item->at = record["timestamp"].string_or();
    return item;
}

bool is_form_item(const ThreadItem& item) {
    return item.id.starts_with(form_id_prefix);
}

bool is_allowed_note_item(const ThreadItem& item) {
    return item.id.starts_with(allowed_note_id_prefix);
}

/// The records that may give the user's items, their messages and answers, and those that change
/// what a later record gives: the questions that Codex asks, the start of a turn, which ends them,
/// and completed items, after which older events only repeat them. A line without a head is read.
bool RolloutEvents::may_give_users_items(std::string_view line) const {
    const auto head = record_head(line);
    if (!head) return true;
    const auto kind = head->payload_type;
    if (is_one_of(kind, {"item_completed", "task_started"})) return true;
    if (head->type == "event_msg") return kind == "user_message";
    if (head->type != "response_item") return false;
    if (kind == "function_call") {
        // Codex writes a tool's name as it is, and the async tool's begins with the blocking one's.
        static_assert(async_question_tool.starts_with(blocking_question_tool));
        return line.contains(blocking_question_tool);
    }
    return kind == "message" ||
           (kind == "function_call_output" && !questions_.pending_calls.empty());
}

void RolloutEvents::add(std::string_view line) {
    if (kept_ == KeptItems::Users && !may_give_users_items(line)) {
        ++number_;
        return;
    }
    const auto record = parser_.parse_within_limits(line);
    if (!record.exists()) return;
    if (style_ == EventStyle::Older && record["payload"]["type"].as_string() == "item_completed") {
        style_ = EventStyle::CompletedItems;
        std::erase_if(items_, [](const auto& item) { return !is_form_item(item) && !item.tasks; });
    }
    auto item = parse_rollout_event(record, number_++, style_, questions_, tagged_);
    if (kept_ == KeptItems::Users && item && item->role != ThreadRole::User) return;
    if (item && item->tasks) {
        agent_files::update_task_lists(items_, *item, *item->tasks);
    } else if (item) {
        items_.push_back(std::move(*item));
    }
}

std::vector<ThreadItem> rollout_read_events(std::string_view rollout_text, TaggedMessages tagged) {
    RolloutEvents events(tagged);
    for (const auto line : text::lines(rollout_text)) events.add(line);
    return events.take();
}

std::string rollout_content_text(json::View content) {
    if (auto whole = content.copy_string()) return std::move(*whole);
    std::vector<std::string_view> parts;
    for (const auto part : content.elements()) {
        if (const auto text = part["text"].string_or(); !text.empty()) parts.push_back(text);
    }
    return text::join(parts, "\n");
}

bool call_output_holds(json::View record, std::string_view text, messages::WordsShown shown) {
    const auto payload = record["payload"];
    if (record["type"].string_or() != "response_item") return false;
    // Codex gives its model instructions of its own as such messages too.
    if (is_hook_context(payload))
        return messages::gives_users_words(rollout_content_text(payload["content"]), text);
    if (!is_one_of(payload["type"].string_or(),
                   {"function_call_output", "custom_tool_call_output"})) {
        return false;
    }
    // The output is a text, a list of parts, or an object with its text as "content".
    const auto output = payload["output"];
    const auto content = output.is_object() ? output["content"] : output;
    // Any result that carries them is a hook's refusal: a refused command's error quotes its
    // message, and a refused patch is given the message alone, as its whole result. Words that
    // stand elsewhere, as in what a command printed after Codex's own heading, are not known to
    // be the user's; nor is a message or a whole result that only begins with them, as a patch's
    // "Success. Updated the following files: …" does with a note that says "Success", or the
    // refusal of a longer note given earlier in the turn does.
    const auto written = rollout_content_text(content);
    return messages::refusal_gives(refusal_message(written).value_or(written), text, shown);
}

bool starts_turn(json::View record) {
    return record["type"].string_or() == "event_msg" &&
           record["payload"]["type"].string_or() == "task_started";
}

}  // namespace pelko::codex_files
