/*
 * Checks how a thread's items are prepared for display: which message the user last typed, how
 * runs of tool activity are folded into one summary, how pages are cut, and how a turn keeps a
 * single task list. Histories are built from roles alone, with ids counted from 1, and most
 * results are compared as a line of ids. Folding must be repeatable, since items that were folded
 * once may be folded again.
 */
#include "core/agent_files/thread_items.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "core/messages/prose.h"

namespace pelko::agent_files {
namespace {

using enum ThreadRole;

// Every item gets the text "Ran ls", whatever its role, so a run of activity folds to a count of
// commands unless a test changes it.
std::vector<ThreadItem> items_of(std::initializer_list<ThreadRole> roles) {
    std::vector<ThreadItem> items;
    for (const auto role : roles) {
        items.push_back({.id = std::to_string(items.size() + 1), .role = role, .text = "Ran ls"});
    }
    return items;
}

std::string ids_of(const std::vector<ThreadItem>& items) {
    return text::join(items | std::views::transform(&ThreadItem::id), " ");
}

// A prompt that Pelko gave stands for the first message of its words that the agent wrote down
// after it, and for no other: the same words typed before it or after that message are typing.
TEST(LastTypedMessage, EachPromptGivenStandsForTheFirstOfItsWordsWrittenDownAfterIt) {
    const auto at = [](int seconds) { return Timestamp{} + std::chrono::seconds(seconds); };
    // A prompt is kept as the hash of its words and a time, so a message is matched by both.
    const auto given = [&](int seconds) {
        return PromptGiven{messages::short_text_hash("Go on"), at(seconds)};
    };
    struct Case {
        std::string_view name;
        std::vector<UserMessage> written;
        std::vector<PromptGiven> given;
        std::optional<int> typed_at;
    };
    // The number at the end is the second at which the expected message was typed. In "given
    // twice" each prompt uses up one message, leaving "Fix it" at 0. A message dated 1 s before
    // its prompt still matches, but one dated 4 s before does not.
    const Case cases[] = {
        {"given", {{at(0), "Fix it"}, {at(10), "Go on"}}, {given(9)}, 0},
        {"typed after", {{at(10), "Go on"}, {at(100), "Go on"}}, {given(9)}, 100},
        {"typed before", {{at(5), "Go on"}, {at(10), "Go on"}}, {given(9)}, 5},
        {"given twice",
         {{at(0), "Fix it"}, {at(10), "Go on"}, {at(20), "Go on"}},
         {given(9), given(19)},
         0},
        {"dated a moment before it was noted",
         {{at(0), "Fix it"}, {at(9), "Go on"}},
         {given(10)},
         0},
        {"never written down", {{at(5), "Go on"}}, {given(9)}, 5},
        {"nothing typed", {{at(10), "Go on"}}, {given(9)}, std::nullopt},
    };
    for (const auto& [name, written, prompts, typed_at] : cases) {
        SCOPED_TRACE(name);
        const auto typed = last_typed_message(written, prompts);
        // Must end the case on a mismatch, as typed_at is read below without another check.
        ASSERT_EQ(typed.has_value(), typed_at.has_value());
        if (typed) {
            EXPECT_EQ(typed->at, at(*typed_at));
        }
    }
}

TEST(ToolActivity, NamesTheFirstThreeKindsInTheOrderTheyOccur) {
    // Commands are counted by line, so "Ran ls" twice makes 2, but files by name, so a.c edited
    // twice is one file. Kinds stand where they first occur: Read, Ran, Read gives the files
    // first. What was not done is a kind of its own, and a fourth kind is only hinted at with "and
    // more".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"Ran ls"}, "Ran a command"},
        {{"Ran ls", "Ran ls", "Edited a.c", "Edited a.c", "Read b.md"},
         "Ran 2 commands, edited a file, read a file"},
        {{"Read a", "Ran b", "Read c"}, "Read 2 files, ran a command"},
        {{"Searched the web", "Searched the web for cats", "Searched for x"},
         "Searched the web 2 times, searched once"},
        {{"Ran"}, "Used a tool"},
        {{"Did not run a", "Ran b", "Did not run c"}, "Did not run 2 commands, ran a command"},
        {{"Did not edit a.c", "Did not edit a.c", "Did not write b", "Did not write c"},
         "Did not edit a file, did not write 2 files"},
        {{"Did not read a", "Did not open x", "Did not open y"},
         "Did not read a file, did not open 2 pages"},
        {{"Ran x", "Wrote y", "Opened z", "Listed w"},
         "Ran a command, wrote a file, opened a page, and more"},
    };
    for (const auto& [lines, expected] : cases) {
        std::vector<ThreadItem> run;
        for (const auto& line : lines) run.push_back({.role = Activity, .text = line});
        const auto summary = summarize_tool_activity(run);
        EXPECT_EQ(summary.text, expected);
        // The detail keeps every line in its order, also those that the summary counts once or
        // leaves out.
        EXPECT_EQ(summary.detail, lines);
    }
}

TEST(ToolActivity, FoldsRunsButNotTaskListsOrTheWaitingNote) {
    // Items 1 and 2 form the only run of more than one: the task list at 3 ends it, and 4 stands
    // alone between that and the waiting note.
    auto items = items_of({Activity, Activity, Activity, Activity, Activity, Agent});
    items[1].live = true;
    items[1].at = "later";
    items[2].tasks.emplace();
    items[4].id = waiting_pickup_id;

    const auto folded = collect_thread_items(items);
    EXPECT_EQ(ids_of(folded), "1 3 4 waiting-pickup 6");
    // The folded item keeps the id of its first member but takes the time and the live mark of the
    // second, so a run shows its latest state under a steady id.
    EXPECT_EQ(folded[0], (ThreadItem{"1", Activity, "Ran 2 commands", "later", true,
                                     std::vector<std::string>{"Ran ls", "Ran ls"}}));
    // Folding again must not change anything, which works because the summary is built from the
    // detail lines and not from the text "Ran 2 commands".
    EXPECT_EQ(collect_thread_items(folded), folded);
}

TEST(ToolActivity, AnItemWithDetailLinesIsFoldedAsThoseLinesEvenWhenThereAreNone) {
    auto items = items_of({Activity, Activity, Activity});
    // The item's own text "Ran ls" is ignored once it has detail lines. The second item's empty
    // detail therefore adds nothing, where a missing one would have added a command.
    items[0].detail = {"Ran a", "Edited b"};
    items[1].detail.emplace();
    items[2].text = "Read c";

    const auto folded = collect_thread_items(items);
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].text, "Ran a command, edited a file, read a file");
    EXPECT_EQ(folded[0].detail, (std::vector<std::string>{"Ran a", "Edited b", "Read c"}));
    EXPECT_EQ(collect_thread_items(folded), folded);

    // A run of nothing but empty lists is no run at all.
    auto empty = items_of({Agent, Activity, Activity, User});
    empty[1].detail.emplace();
    empty[2].detail.emplace();
    EXPECT_EQ(ids_of(collect_thread_items(empty)), "1 4");
}

TEST(PageBounds, WalksBackWithoutSplittingARun) {
    const auto items = items_of({User, Agent, User, Agent, Activity, Activity, Agent});
    const auto newest = thread_page_bounds(items, std::nullopt, 2);
    // A page of two messages, 4 and 7, also carries the run between them: 5 and 6 are folded under
    // the id 5. Cutting by plain item count could separate the two.
    EXPECT_EQ(ids_of(newest.items), "4 5 7");
    const auto older = thread_page_bounds(items, newest.before, 2);
    EXPECT_EQ(ids_of(older.items), "2 3");
    const auto oldest = thread_page_bounds(items, older.before, 2);
    EXPECT_EQ(ids_of(oldest.items), "1");
    // No value here means that nothing older is left, so a caller can stop asking.
    EXPECT_EQ(oldest.before, std::nullopt);

    // An id that is not in the history gives the newest page, while the id of the first item gives
    // an empty one, as nothing comes before it.
    EXPECT_EQ(thread_page_bounds(items, "unknown", 2), newest);
    EXPECT_EQ(thread_page_bounds(items, "1", 2), ThreadPage{});
}

TEST(TaskLists, KeepOneItemForEachTurn) {
    const std::vector<AgentTask> first = {{"a"}}, second = {{"a", TaskStatus::Completed}};
    auto history = items_of({User});
    update_task_lists(history, {.id = "t1", .role = Activity}, first);
    history.push_back({.id = "reply", .role = Agent});
    // Still the same turn, as only an agent's reply came between: the item t1 is updated in place
    // and t2 never enters the history.
    update_task_lists(history, {.id = "t2", .role = Activity}, second);
    EXPECT_EQ(history[1].tasks, second);

    history.push_back({.id = "next", .role = User});
    // An empty list in a turn that has none yet adds no item, so the first one of this turn is t4.
    update_task_lists(history, {.id = "t3", .role = Activity}, {});
    update_task_lists(history, {.id = "t4", .role = Activity}, first);
    EXPECT_EQ(ids_of(history), "1 t1 reply next t4");
    // An empty list removes this turn's item. The list t1 belongs to the turn before the user's
    // message and stays.
    update_task_lists(history, {.id = "t5", .role = Activity}, {});
    EXPECT_EQ(ids_of(history), "1 t1 reply next");
}

}  // namespace
}  // namespace pelko::agent_files
