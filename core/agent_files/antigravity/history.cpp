/*
 * Turns the steps of a transcript into a page of thread items. antigravity_history_page reads a
 * stretch of steps, feeds them in order to one StepItems, which remembers the calls of the last
 * response, and lets page_start choose where the page begins. Item ids have the form
 * agy-step-number, and the id of a page's first item is the cursor for the page before it, which
 * agy_item_step turns back into a step index.
 */
#include "core/agent_files/antigravity/history.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/transcript.h"
#include "core/agent_files/thread_items.h"
#include "core/messages/chat_title.h"
#include "core/messages/tools.h"

namespace pelko::antigravity_files {
namespace {

// More steps are read than items are wanted, because a step that carries out a call without
// trouble adds no item of its own.
constexpr size_t steps_per_item = 3;
constexpr size_t fewest_steps = 20;
constexpr size_t query_limit = 60;
constexpr size_t subject_limit = 80;
// A mark in the place of a limit, not a length: the argument is a path and is shown through
// file_name_or_path.
constexpr size_t as_file_name = 0;

/// How the calls of some tools are told: a verb, then the first argument that is there.
struct Phrase {
    std::vector<std::string_view> tools;
    std::string_view verb;
    std::vector<std::string_view> arguments;
    size_t limit;
};

const Phrase phrases[] = {
    {{"list_dir", "list_directory"}, "Listed", {"DirectoryPath", "path"}, as_file_name},
    {{"view_file", "read_file", "view_code_item", "view_file_outline"},
     "Read",
     {"AbsolutePath", "File", "path"},
     as_file_name},
    {{"edit_file", "write_to_file", "replace_file_content", "multi_replace_file_content"},
     "Edited",
     {"TargetFile", "AbsolutePath", "path"},
     as_file_name},
    {{"grep_search", "find_by_name", "codebase_search"},
     "Searched for",
     {"Query", "Pattern", "query"},
     query_limit},
    {{"search_web"}, "Searched the web for", {"query", "Query"}, query_limit},
    {{"read_url_content", "open_browser_url"}, "Opened", {"Url", "url"}, subject_limit},
    {{"run_command"}, "Ran", {"CommandLine", "command"}, subject_limit},
};

std::string phrase_line(const Phrase& phrase, const json::Value& args) {
    // An argument that is not a string is passed over like a missing one, and with none left the
    // subject is empty.
    const auto name = std::ranges::find_if(
        phrase.arguments, [&](auto argument) { return args[argument].is_string(); });
    const auto subject = name == phrase.arguments.end() ? "" : args[*name].string_or();
    return fmt::format("{} {}", phrase.verb,
                       phrase.limit == as_file_name
                           ? messages::file_name_or_path(file_url_to_path(subject))
                           : messages::shorten_one_line(subject, phrase.limit));
}

std::string tool_line(const ToolCallLine& call) {
    for (const Phrase& phrase : phrases) {
        if (contains(phrase.tools, call.name)) return phrase_line(phrase, call.args);
    }
    if (call.name == "ask_question") return "Asked you a question";
    if (const auto summary = call.args["toolSummary"].string_or(); !summary.empty()) {
        return messages::shorten_one_line(summary, subject_limit);
    }
    std::string_view name = call.name;
    // An MCP tool keeps its underscores and loses each leading "mcp_": "mcp_mcp_files_read" gives
    // "Used files_read", while "send_mail" gives "Used send mail".
    if (!name.starts_with("mcp_")) return "Used " + text::replace_all(name, "_", " ");
    while (const auto rest = text::strip_prefix(name, "mcp_")) name = *rest;
    return fmt::format("Used {}", name);
}

/// What the user typed, without the editor's wrapping and a routine's instruction.
std::string_view request_text(std::string_view content) {
    // Only a closing tag with an opening one before it counts as wrapping. Otherwise the text is
    // taken from its start up to the metadata, or whole if there is none. The result is a view
    // into content.
    const auto request = text::split_first(content, "</USER_REQUEST>");
    const auto wrapped =
        request ? text::split_first(request->before, "<USER_REQUEST>") : std::nullopt;
    auto typed = text::trim(wrapped ? wrapped->after
                                    : content.substr(0, content.find("<ADDITIONAL_METADATA>")));

    // The typed text has already lost its leading blanks, so the instruction is compared without
    // its own; otherwise it could not match at the very start. The rule of dashes left above the
    // cut goes as well.
    if (const auto cut = text::split_first(typed, text::trim_start(messages::report_instruction))) {
        typed = text::trim_end(cut->before);
        while (const auto rest = text::strip_suffix(typed, "---")) typed = *rest;
    }
    return text::trim_end(typed);
}

/// Turns steps into items. The editor records the steps that carry out a response's tool calls
/// after it, one for each call in order, so a step that failed can be told as its call.
class StepItems {
public:
    void add(const Step& step) {
        if (step.is_response()) {
            add_item(step, 0, ThreadRole::Agent, step.content.value_or(""));
            calls_.clear();
            for (const auto& call : step.tool_calls) {
                // Calls are numbered from 1, as 0 is the response's own text. A blank line still
                // pushes an empty entry, so that later calls keep their places.
                calls_.push_back(
                    add_item(step, calls_.size() + 1, ThreadRole::Activity, tool_line(call)));
            }
            next_call_ = 0;
        } else if (step.is_user_input()) {
            add_item(step, 0, ThreadRole::User, request_text(step.content.value_or("")));
            calls_.clear();
        } else {
            const auto call = next_call_ < calls_.size() ? calls_[next_call_] : std::nullopt;
            // Counts steps that went well too, or the next failure would be blamed on an earlier
            // call. After a response with two calls, a good step moves this to 1, and an error in
            // the step after it rewrites the second call's line.
            ++next_call_;
            if (step.status == "ERROR") {
                add_error(step, call);
            } else if (step.is_cancelled()) {
                add_item(step, 0, ThreadRole::Activity, "Stopped");
            }
        }
    }

    std::vector<ThreadItem> take() { return std::move(items_); }

private:
    /// The item's place, unless it was blank and left out.
    std::optional<size_t> add_item(const Step& step, size_t number, ThreadRole role,
                                   std::string_view line) {
        if (text::is_blank(line)) return std::nullopt;
        items_.push_back({.id = fmt::format("agy-{}-{}", step.step_index, number),
                          .role = role,
                          .text = std::string(line),
                          .at = step.created_at});
        return items_.size() - 1;
    }

    /// A refused or failed call that did nothing says so in its own line, in place of the step's.
    void add_error(const Step& step, std::optional<size_t> call) {
        const bool was_denied = step.error && step.error->contains("denied");
        if (call) {
            std::string& line = items_[*call].text;
            auto undone = was_denied ? messages::refused_activity_line(line)
                                     : messages::failed_activity_line(line);
            // An unchanged line means that there is no other wording for it, so the error gets an
            // item of its own below. The same happens when no call is known, as when the page's
            // steps begin after the response.
            if (undone != line) {
                line = std::move(undone);
                return;
            }
        }
        add_item(step, 0, ThreadRole::Activity, was_denied ? "Not allowed" : "A step failed");
    }

    std::vector<ThreadItem> items_;
    /// The items of the last response's calls, and the next call that a step carries out.
    std::vector<std::optional<size_t>> calls_;
    size_t next_call_ = 0;
};

size_t page_start(std::span<const ThreadItem> items, size_t limit) {
    size_t start = items.size() - std::min(items.size(), limit);
    // Moves back so that activity stays with the message before it and a step stays whole. With
    // items agy-4-0, agy-5-0, agy-5-1 and agy-5-2 and a limit of 2, start goes from 2 to 1, and
    // the page holds three items. A limit of 0 gives an empty page.
    while (start > 0 && start < items.size() &&
           (items[start].role == ThreadRole::Activity ||
            agy_item_step(items[start].id) == agy_item_step(items[start - 1].id))) {
        --start;
    }
    return start;
}

}  // namespace

ThreadPage antigravity_history_page(const Path& transcript, std::optional<std::string_view> before,
                                    size_t limit) {
    // The clamp keeps the product from overflowing. A limit of 50 reads 150 steps; a limit of 5
    // would read 15 and is raised to 20.
    const size_t wanted = std::clamp(limit, size_t(0), SIZE_MAX / steps_per_item) * steps_per_item;
    const size_t step_count = std::max(wanted, fewest_steps);
    const auto steps =
        read_antigravity_steps(transcript, agy_item_step(before.value_or("")), step_count);

    StepItems step_items;
    for (const Step& step : steps) step_items.add(step);
    auto items = step_items.take();
    const size_t start = page_start(items, limit);
    items.erase(items.begin(), items.begin() + start);

    ThreadPage page;
    // A full count of steps suggests that older ones exist. If the transcript held exactly that
    // many, the cursor leads to an empty page. The id is copied before the items are moved away.
    if (!items.empty() && (start > 0 || steps.size() == step_count)) page.before = items.front().id;
    page.items = agent_files::collect_thread_items(std::move(items));
    return page;
}

std::optional<uint64_t> agy_item_step(std::string_view item_id) {
    const auto rest = text::strip_prefix(item_id, "agy-");
    // "agy-12-3" gives 12. An id without the prefix, such as the empty one used when there is no
    // cursor, gives nothing.
    return rest ? text::parse_decimal<uint64_t>(rest->substr(0, rest->find('-'))) : std::nullopt;
}

std::string_view file_url_to_path(std::string_view path_or_url) {
    return text::strip_prefix(path_or_url, "file://").value_or(path_or_url);
}

}  // namespace pelko::antigravity_files
