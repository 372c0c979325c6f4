/*
 * Shapes a chat's items for display and answers questions about who spoke last. Paging picks a
 * range of raw items and then folds it, so each run of tool lines becomes one summary whose text
 * is counted from its lines. The searches for words, plans and task lists walk backwards from the
 * newest item and use the user's messages as the borders of turns. Nothing is kept between calls;
 * the history is changed in place only when a task list is updated.
 */
#include "core/agent_files/thread_items.h"

#include <ranges>
#include <set>

#include "base/text.h"
#include "base/utility.h"
#include "core/messages/prose.h"
#include "core/messages/tools.h"

namespace pelko::agent_files {
namespace {

struct ActivityKind {
    std::string_view prefix;
    std::string_view once;
    std::string_view verb;
    std::string_view plural;
    bool counts_repeats = true;  ///< Editing one file twice is still one file.
};

// The first prefix that fits decides, so a narrower prefix must stand before a wider one. The
// empty prefix at the end fits any line; summary_text relies on it, for it uses the search result
// without testing for the end.
constexpr ActivityKind activity_kinds[] = {
    {messages::not_run_prefix, "did not run a command", "did not run", "commands"},
    {messages::not_edited_prefix, "did not edit a file", "did not edit", "files", false},
    {messages::not_written_prefix, "did not write a file", "did not write", "files", false},
    {messages::not_read_prefix, "did not read a file", "did not read", "files"},
    {messages::not_opened_prefix, "did not open a page", "did not open", "pages"},
    {messages::maybe_edited_prefix, "may have edited a file", "may have edited", "files", false},
    {messages::pending_run_prefix, "wants to run a command", "wants to run", "commands"},
    {messages::pending_edit_prefix, "wants to edit a file", "wants to edit", "files", false},
    {messages::pending_write_prefix, "wants to write a file", "wants to write", "files", false},
    {messages::pending_read_prefix, "wants to read a file", "wants to read", "files"},
    {messages::pending_open_prefix, "wants to open a page", "wants to open", "pages"},
    {messages::pending_use_prefix, "wants to use a tool", "wants to use", "tools"},
    {"Ran ", "ran a command", "ran", "commands"},
    {"Edited ", "edited a file", "edited", "files", false},
    {"Wrote ", "wrote a file", "wrote", "files", false},
    {"Read ", "read a file", "read", "files"},
    {"Searched the web", "searched the web", "searched the web", "times"},
    {"Searched for ", "searched once", "searched", "times"},
    {"Opened ", "opened a page", "opened", "pages"},
    {"Started a helper", "started a helper agent", "started", "helper agents"},
    {"", "used a tool", "used", "tools"},
};

constexpr size_t kinds_named = 3;

std::string summary_text(const std::vector<std::string>& lines) {
    struct Tally {
        const ActivityKind* kind;
        size_t count;
    };
    // Tallies keep the order in which the kinds first appear. "Ran a", "Edited x", "Edited x",
    // "Ran b" gives "Ran 2 commands, edited a file".
    std::vector<Tally> tallies;
    // Holds views into `lines`, which outlive it. Whole lines are compared, so editing and writing
    // the same file still count apart.
    std::set<std::string_view> counted;
    for (const auto& line : lines) {
        const auto* kind = std::ranges::find_if(activity_kinds, [&](const ActivityKind& kind) {
            return line.starts_with(kind.prefix);
        });
        if (!kind->counts_repeats && !counted.insert(line).second) continue;
        if (auto* tally = find_by(tallies, kind, &Tally::kind)) {
            ++tally->count;
        } else {
            tallies.push_back({kind, 1});
        }
    }
    std::vector<std::string> phrases;
    for (const auto& [kind, count] : tallies | std::views::take(kinds_named)) {
        phrases.push_back(count == 1 ? std::string(kind->once)
                                     : fmt::format("{} {} {}", kind->verb, count, kind->plural));
    }
    // With four kinds, the first three to appear are named and the fourth becomes "and more".
    if (tallies.size() > kinds_named) phrases.emplace_back("and more");
    return text::capitalized(text::join(phrases, ", "));
}

}  // namespace

std::optional<UserMessage> last_typed_message(std::vector<UserMessage> prompts,
                                              std::span<const PromptGiven> given) {
    // The agent dates a message to the millisecond, and Pelko notes a prompt a moment after it
    // hands it on.
    constexpr Duration dating_slack = 2s;
    std::vector<std::string> digests;
    std::ranges::transform(prompts, std::back_inserter(digests), [](const UserMessage& prompt) {
        return messages::short_text_hash(prompt.text);
    });
    // One flag per message lets a prompt given twice pass over two messages instead of the same
    // one twice.
    std::vector<bool> passed_over(prompts.size());
    for (const PromptGiven& prompt : given) {
        for (std::size_t i = 0; i < prompts.size(); ++i) {
            // Say "yes" was typed at 10:00:00, and given at 10:05:00 but dated 10:04:59 by the
            // agent. The bound is 10:04:58, so the typed one is too old to match and the second is
            // passed over; the typed one is returned.
            if (!passed_over[i] && digests[i] == prompt.digest &&
                prompts[i].at >= prompt.at - dating_slack) {
                passed_over[i] = true;
                break;
            }
        }
    }
    std::optional<UserMessage> latest;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        // On equal times the later entry wins, as it was written down later.
        if (!passed_over[i] && (!latest || prompts[i].at >= latest->at))
            latest = std::move(prompts[i]);
    }
    return latest;
}

bool is_tool_activity(const ThreadItem& item) {
    // What became of the user's words is no use of a tool, and must not vanish into a summary.
    // Nor is why the agent could not take them.
    const bool tells_of_delivery = item.id == waiting_pickup_id || item.text == "Stopped" ||
                                   item.text.starts_with("Not sent: ") ||
                                   item.text.starts_with("Delivery unconfirmed: ") ||
                                   item.text == codex_signed_out_line;
    // An item with a task list stays out of the folding too, or its list would be lost in the
    // summary.
    return item.role == ThreadRole::Activity && !item.tasks && !tells_of_delivery;
}

std::string latest_agent_words(std::span<const ThreadItem> items) {
    const auto is_other = [](const ThreadItem& item) {
        return item.role == ThreadRole::Activity || item.role == ThreadRole::Queued;
    };
    const auto is_agent = [](const ThreadItem& item) { return item.role == ThreadRole::Agent; };
    // Both searches run from the newest item back: first past activity and queued notes, then over
    // the unbroken run of agent items. If a user message comes first, the run is empty. With
    // words, a tool line and more words, only the later words count.
    const auto words_end = std::find_if_not(items.rbegin(), items.rend(), is_other);
    const auto words_begin = std::find_if_not(words_end, items.rend(), is_agent);
    return text::join(std::ranges::subrange(words_end, words_begin) | std::views::reverse |
                          std::views::transform(&ThreadItem::text),
                      "\n\n");
}

std::string latest_plan_words(std::span<const ThreadItem> items) {
    if (auto words = latest_agent_words(items); !words.empty()) return words;
    const auto is_user = [](const ThreadItem& item) { return item.role == ThreadRole::User; };
    // Reached when the current turn has no words. The search steps over the user's latest
    // messages, however many stand together, to the item before them; if that is a tool line, the
    // earlier words had their answer and do not count.
    const auto user_spoke = std::find_if(items.rbegin(), items.rend(), is_user);
    const auto turn_before_ended = std::find_if_not(user_spoke, items.rend(), is_user);
    if (turn_before_ended == items.rend() || turn_before_ended->role != ThreadRole::Agent)
        return {};
    // The distance to rend() counts the items up to and including that one: for user, agent, user
    // it is 2, which leaves out the last message.
    return latest_agent_words(items.first(static_cast<size_t>(items.rend() - turn_before_ended)));
}

ThreadItem summarize_tool_activity(std::span<const ThreadItem> run) {
    // The run must not be empty, as its ends are read here. It takes the first item's id, which
    // stays the same while lines are added at the end, and the last item's time.
    ThreadItem summary{.id = run.front().id, .role = ThreadRole::Activity, .at = run.back().at};
    auto& lines = summary.detail.emplace();
    for (const auto& item : run) {
        // The lines stand for the item, so an empty list leaves nothing of it.
        if (item.detail) {
            lines.insert(lines.end(), item.detail->begin(), item.detail->end());
        } else {
            lines.push_back(item.text);
        }
        if (item.live == true) summary.live = true;
    }
    summary.text = summary_text(lines);
    return summary;
}

std::vector<ThreadItem> collect_thread_items(std::vector<ThreadItem> items) {
    std::vector<ThreadItem> folded;
    for (auto item = items.begin(); item != items.end();) {
        // A single tool line is a run as well, and gets a summary of its own.
        const auto run_end = std::find_if_not(item, items.end(), is_tool_activity);
        if (run_end == item) {
            folded.push_back(std::move(*item++));
        } else {
            // A run whose items all have empty lists of lines leaves nothing to show.
            auto summary = summarize_tool_activity({item, run_end});
            if (!summary.detail->empty()) folded.push_back(std::move(summary));
            item = run_end;
        }
    }
    return folded;
}

ThreadPage thread_page_bounds(std::span<const ThreadItem> items,
                              std::optional<std::string_view> before, size_t limit) {
    // With a limit of zero `start` would equal `end`, and the loop below could read past the last
    // item.
    if (limit == 0) return {};
    // An id that is not found gives the end of the items, and so the newest page.
    const auto end = before ? std::ranges::find(items, *before, &ThreadItem::id) : items.end();
    // The limit counts items before folding. For user, agent and three tool lines with a limit of
    // 2, `start` lands on the second tool line and moves back to the agent's item. The page then
    // holds that item and one summary.
    auto start = end - std::min<size_t>(limit, end - items.begin());
    while (start != items.begin() && start->role == ThreadRole::Activity) --start;

    ThreadPage page{.items = collect_thread_items({start, end})};
    // Unless it is the first item, `start` is no activity here, so folding kept its id and the
    // next page can end exactly before it.
    if (start != items.begin()) page.before = start->id;
    return page;
}

void update_task_lists(std::vector<ThreadItem>& history, ThreadItem fresh_item,
                       std::vector<AgentTask> tasks) {
    // Whichever comes last decides: a task list after the user's latest message belongs to this
    // turn, while one before it stays as history.
    const auto last = std::find_if(history.rbegin(), history.rend(), [](const ThreadItem& item) {
        return item.role == ThreadRole::User || item.tasks;
    });
    const bool turn_has_list = last != history.rend() && last->role != ThreadRole::User;
    if (tasks.empty()) {
        // base() points one past the element that a reverse iterator names, hence the step back.
        if (turn_has_list) history.erase(std::prev(last.base()));
        return;
    }
    // An existing item keeps its id, time and place in the history, and `fresh_item` is dropped.
    auto& item = turn_has_list ? *last : history.emplace_back(std::move(fresh_item));
    item.tasks = std::move(tasks);
}

}  // namespace pelko::agent_files
