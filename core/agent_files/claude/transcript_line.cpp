/*
 * Reads meaning out of transcript lines: what the user typed, how tool calls ended, and which
 * items a line shows in a thread. The functions that take a parsed line keep no state, and those
 * that take a whole transcript or a path run them over its lines from first to last. Where a turn
 * begins is decided by `transcript_user_text`, which rests on `typed_texts`, so a change to what
 * counts as typed also moves the borders between turns. A line that does not parse is mended and
 * tried once more.
 */
#include "core/agent_files/claude/transcript_line.h"

#include <ranges>

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/claude/task_tracker.h"
#include "core/agent_files/file_lines.h"
#include "core/agent_files/thread_items.h"
#include "core/messages/prose.h"
#include "core/messages/tools.h"

namespace pelko::claude_files {
namespace {

struct TypedText {
    size_t position;
    std::string_view text;
};

std::string_view block_text(json::View block) {
    return block["type"].string_or() == "text" ? text::trim(block["text"].string_or()) : "";
}

std::vector<TypedText> typed_texts(json::View line) {
    if (line["type"].string_or() != "user" || line["isMeta"].is_true()) return {};
    const auto content = line["message"]["content"];
    std::vector<TypedText> texts;
    if (content.is_string()) texts.push_back({0, text::trim(content.string_or())});
    // Each block takes a slot, even one without text, so `texts.size()` is the block's position.
    // After a tool result at 0, a typed text gets 1. Empty slots may only be erased after the
    // loop, or later positions would shift.
    for (const auto block : content.elements()) texts.push_back({texts.size(), block_text(block)});
    std::erase_if(texts, [](const TypedText& typed) {
        return typed.text.empty() || typed.text.starts_with('<') ||
               typed.text.starts_with("[Request interrupted");
    });
    return texts;
}

/// Whether Claude Code marked the line as the result of a call that a permission rule, a hook or
/// the user refused.
bool is_refusal(json::View line) {
    return line["toolDenialKind"].is_string() ||
           line["permissionDecision"]["decision"].string_or() == "reject";
}

/// The texts that may be the note of an answer that Pelko gave to one of Claude Code's questions:
/// the whole answer, and what follows each place where the options chosen may end, as a note
/// written beside them does.
std::vector<std::string_view> possible_notes(std::string_view answer) {
    constexpr std::string_view after_choices = ". ";
    std::vector<std::string_view> notes{text::trim(answer)};
    // "Red. Blue. use both" gives itself, "Blue. use both" and "use both".
    for (auto at = answer.find(after_choices); at != answer.npos;
         at = answer.find(after_choices, at + 1)) {
        notes.push_back(text::trim(answer.substr(at + after_choices.size())));
    }
    return notes;
}

/// Whether Pelko's answers to the questions of one request give `words` as the user's. The notes
/// written on several of its questions are the user's words together, in the order of the
/// questions, a blank line apart, so each answer may give the next of them.
bool answers_give(json::View answers, std::string_view words, messages::WordsShown shown) {
    constexpr std::string_view between_notes = "\n\n";
    // What is still to be found of the words. If they are `a`, a blank line and `b`, and the
    // answers are "X. a" and "Y. b", the first answer's note `a` is cut off and leaves `b`, which
    // the second answer's note then matches.
    auto rest = words;
    for (const auto& answer : answers.members()) {
        for (const auto note : possible_notes(answer.value.string_or())) {
            // An empty note is the start of every text, so it would prove nothing.
            if (note.empty()) continue;
            if (messages::is_words(note, rest, shown)) return true;
            if (rest.starts_with(note) && rest.substr(note.size()).starts_with(between_notes)) {
                rest = text::trim_start(rest.substr(note.size()));
                break;
            }
        }
    }
    return false;
}

/// Drops the items from before the turn that the user began last.
void keep_latest_turn(std::vector<ThreadItem>& items) {
    const auto began =
        std::ranges::find(items.rbegin(), items.rend(), ThreadRole::User, &ThreadItem::role);
    // `base()` points one past the item found, so the step back keeps the user's message itself:
    // U1 A1 U2 A2 becomes U2 A2. Without a user's item nothing is dropped.
    if (began != items.rend()) items.erase(items.begin(), std::prev(began.base()));
}

}  // namespace

std::string without_surrogates(std::string line) {
    // Goes on two characters after each backslash, so that the second half of an escaped backslash
    // does not pass for the start of an escape.
    for (size_t at = line.find('\\'); at != line.npos; at = line.find('\\', at + 2)) {
        const auto escape = text::ascii_lower(std::string_view(line).substr(at, 4));
        if (escape >= "\\ud8" && escape <= "\\udf") line.replace(at, 6, "\\ufffd");
    }
    return line;
}

json::View parse_transcript_line(std::string_view line, json::Parser& parser) {
    const auto view = parser.parse_within_limits(line);
    return view.exists() ? view
                         : parser.parse_within_limits(without_surrogates(text::lossy_utf8(line)));
}

std::vector<CallResult> tool_call_results(json::View line) {
    if (line["type"].string_or() != "user") return {};
    // The mark stands on the line, so it decides only how an error is named; a block without
    // `is_error` counts as done even on a marked line.
    const auto error = is_refusal(line) ? CallOutcome::Refused : CallOutcome::Failed;
    std::vector<CallResult> results;
    for (const auto block : line["message"]["content"].elements()) {
        if (block["type"].string_or() == "tool_result") {
            results.push_back({std::string(block["tool_use_id"].string_or()),
                               block["is_error"].is_true() ? error : CallOutcome::Done});
        }
    }
    return results;
}

bool tool_result_holds(json::View line, std::string_view text, messages::WordsShown shown) {
    if (line["type"].string_or() != "user") return false;
    if (answers_give(line["toolUseResult"]["answers"], text, shown)) return true;
    const bool refused = is_refusal(line);
    for (const auto block : line["message"]["content"].elements()) {
        if (block["type"].string_or() != "tool_result") continue;
        // A hook's refusal is given its message alone as the result. Words that stand elsewhere,
        // as in what a command printed, are not known to be the user's, unless Pelko worded them.
        const auto gives = [&](std::string_view result) {
            return refused && block["is_error"].is_true()
                       ? messages::refusal_gives(result, text, shown)
                       : messages::gives_users_words(result, text);
        };
        // A result is a text, or a list of parts with texts.
        const auto content = block["content"];
        if (gives(content.string_or())) return true;
        for (const auto part : content.elements()) {
            if (gives(part["text"].string_or())) return true;
        }
    }
    return false;
}

bool last_turn_gives(std::string_view transcript, std::string_view words,
                     messages::WordsShown shown) {
    json::Parser parser;
    bool found = false;
    for (const auto text : text::lines(transcript)) {
        const auto line = parse_transcript_line(text, parser);
        if (line["isSidechain"].is_true()) continue;
        // Forgets what earlier turns gave, before this line's own results are looked at, so the
        // answer is for the newest turn alone.
        if (transcript_user_text(line)) found = false;
        found |= tool_result_holds(line, words, shown);
    }
    return found;
}

bool call_result_gives(std::string_view transcript, std::string_view call_id,
                       std::string_view words) {
    // An agent may shorten a long result.
    constexpr size_t shown_chars = 200;
    const auto whole = text::trim(words);
    // Words of 500 characters are compared by their first 200, as a start; up to 200 they are
    // compared whole.
    const auto shown = text::first_chars(whole, shown_chars);
    const auto how =
        shown.size() == whole.size() ? messages::WordsShown::Whole : messages::WordsShown::Start;
    // The call was refused with the words as its message: its result is that message, whatever
    // Claude Code notes of who refused it.
    const auto gives = [&](std::string_view result) {
        return messages::refusal_gives(result, shown, how);
    };
    json::Parser parser;
    for (const auto text : text::lines(transcript)) {
        // A cheap test that spares parsing lines that do not mention the call. The id may also
        // stand elsewhere in a line, so the blocks are compared exactly below.
        if (!text.contains(call_id)) continue;
        const auto line = parse_transcript_line(text, parser);
        if (line["type"].string_or() != "user") continue;
        for (const auto block : line["message"]["content"].elements()) {
            if (block["type"].string_or() != "tool_result" ||
                block["tool_use_id"].string_or() != call_id) {
                continue;
            }
            const auto content = block["content"];
            if (gives(content.string_or())) return true;
            for (const auto part : content.elements()) {
                if (gives(part["text"].string_or())) return true;
            }
        }
    }
    return false;
}

std::vector<ThreadItem> parse_claude_transcript_line(json::View line, KnownResults known) {
    std::vector<ThreadItem> items;
    // `words_before_waiting_call` builds the same id to find its call, so both formats must change
    // together. The reference returned holds only until the next `add`, which may move the items.
    const auto add = [&](size_t position, ThreadRole role, std::string_view text) -> ThreadItem& {
        return items.emplace_back(
            ThreadItem{.id = fmt::format("{}-{}", line["uuid"].string_or(), position),
                       .role = role,
                       .text = std::string(text),
                       .at = std::string(line["timestamp"].string_or())});
    };
    for (const auto& [position, text] : typed_texts(line)) add(position, ThreadRole::User, text);
    if (line["type"].string_or() != "assistant") return items;

    const auto blocks = line["message"]["content"].elements();
    for (size_t position = 0; position < blocks.size(); ++position) {
        const auto block = blocks[position];
        const auto tool = block["name"].string_or();
        if (const auto text = block_text(block); !text.empty()) {
            add(position, ThreadRole::Agent, text);
        } else if (block["type"].string_or() == "tool_use" && !is_task_tool(tool)) {
            // Hides the parameter within this branch; `add` still takes uuid and time from the
            // transcript's line.
            auto line = messages::tool_activity_line(tool, block["input"]);
            const auto id = block["id"].string_or();
            const auto* result = find_by(known.results, id, &CallResult::id);
            if (!result) result = find_by(known.ended, id, &CallResult::id);
            // A missing result shows that a call is unfinished only when the caller has seen all
            // that follows the line.
            const bool is_pending = !result && known.complete;
            if (is_pending) {
                line = messages::pending_activity_line(std::move(line));
            } else if (result && result->outcome == CallOutcome::Refused) {
                line = messages::refused_activity_line(std::move(line));
            } else if (result && result->outcome == CallOutcome::Failed) {
                line = messages::failed_activity_line(std::move(line));
            }
            auto& item = add(position, ThreadRole::Activity, line);
            if (is_pending) item.live = true;
        }
    }
    return items;
}

// Any block but a call counts, not only text. A line with no blocks gives false.
bool holds_more_than_calls(json::View line) {
    if (line["type"].string_or() != "assistant") return false;
    const auto blocks = line["message"]["content"].elements();
    return std::ranges::any_of(
        blocks, [](json::View block) { return block["type"].string_or() != "tool_use"; });
}

// Lines that hold only tool results, and those marked as meta, give nothing, so they do not begin
// a turn.
std::optional<std::string_view> transcript_user_text(json::View line) {
    const auto texts = typed_texts(line);
    return texts.empty() ? std::nullopt : std::optional(texts.front().text);
}

std::optional<Timestamp> line_user_timestamp(json::View line) {
    return transcript_user_text(line) ? parse_rfc3339(line["timestamp"].string_or()) : std::nullopt;
}

std::optional<std::string> words_before_waiting_call(const Path& transcript,
                                                     std::string_view tool) {
    // Only the end of the file is read, so a call that began before it is not found.
    const auto tail = agent_files::read_file_tail(transcript);
    if (!tail) return std::nullopt;
    json::Parser parser;
    // The items of this turn and of the one before.
    std::vector<ThreadItem> items;
    struct Call {
        std::string id;
        std::string words_before;
    };
    std::optional<Call> waiting;
    for (const auto text : text::lines(*tail)) {
        const auto line = parse_transcript_line(text, parser);
        if (line["isSidechain"].is_true()) continue;
        if (transcript_user_text(line)) {
            // Runs before this line's items are added: the turn that just ended stays, older ones
            // go. A call left open by the earlier turn no longer counts as waiting.
            keep_latest_turn(items);
            waiting.reset();
        }
        std::optional<std::string> call_item_id;
        const auto blocks = line["message"]["content"].elements();
        for (size_t position = 0; position < blocks.size(); ++position) {
            const auto block = blocks[position];
            const auto type = block["type"].string_or();
            if (type == "tool_result" && waiting &&
                block["tool_use_id"].string_or() == waiting->id) {
                waiting.reset();
            } else if (type == "tool_use" && block["name"].string_or() == tool &&
                       line["type"].string_or() == "assistant") {
                call_item_id = fmt::format("{}-{}", line["uuid"].string_or(), position);
                // A later call of the tool replaces one that still waits, so the newest is
                // reported.
                waiting = Call{std::string(block["id"].string_or())};
            }
        }
        for (auto& item : parse_claude_transcript_line(line)) {
            // An unset id equals no item's id. The words are taken before the call's own item is
            // added, so `items` then ends with what came just before it, texts of the same line
            // included.
            if (item.id == call_item_id)
                waiting->words_before = agent_files::latest_plan_words(items);
            items.push_back(std::move(item));
        }
    }
    // Nothing is returned only when no call waits; a waiting call gives a string, which may be
    // empty.
    if (!waiting) return std::nullopt;
    return std::move(waiting->words_before);
}

std::optional<agent_files::UserMessage> transcript_last_user_message(
    const Path& transcript, std::span<const agent_files::PromptGiven> given) {
    const auto tail = agent_files::read_file_tail(transcript).value_or("");
    json::Parser parser;
    std::vector<agent_files::UserMessage> prompts;
    for (const auto text : text::lines(tail)) {
        const auto line = parse_transcript_line(text, parser);
        // A time is given only for a line with typed text, so the text can be taken without
        // another check.
        if (const auto at = line_user_timestamp(line)) {
            prompts.push_back({*at, std::string(*transcript_user_text(line))});
        }
    }
    return agent_files::last_typed_message(std::move(prompts), given);
}

std::optional<Timestamp> transcript_last_user_time(const Path& transcript) {
    return transcript_last_user_message(transcript)
        .transform([](const agent_files::UserMessage& message) { return message.at; });
}

}  // namespace pelko::claude_files
