/*
 * Reads rollout files through an index and checks its pages against what the whole file gives when
 * read at once. The index lives as long as the fixture, so later calls meet what earlier ones left
 * in it while the file grows, is rewritten or goes away. A page is asked for by a cursor and a
 * limit: no cursor means the newest page, and the page's `before` leads to the one before it until
 * it is empty.
 */
#include "core/agent_files/codex/rollout_index.h"

#include "core/agent_files/codex/rollout_records.h"
#include "core/agent_files/file_lines.h"
#include "core/agent_files/thread_items.h"
#include "tests/core/agent_files/codex/fixtures.h"

namespace pelko::codex_files {
namespace {

class RolloutIndex : public testing::Test {
protected:
    // The default limit is larger than the number of items in these tests, so the newest page
    // holds the whole thread.
    std::vector<std::string> newest(size_t limit = 50) {
        return shown(indexes.page(scratch / name, std::nullopt, limit).items);
    }

    test::Scratch scratch;
    RolloutIndexes indexes;
    // Not constant, as one test goes on with a compressed file under another name.
    std::string name = "rollout.jsonl";
};

TEST_F(RolloutIndex, AgreesWithReadingTheWholeFileAtEveryByteThatItGrows) {
    const auto rollout =
        turn_event("task_started") + user("Go") + plan("A") + command("make") + plan("B") +
        "garbage\n" + asked("k", R"([{"title":"Ship?"}])") + agent("Old") +
        completed({{"type", "AgentMessage"}, {"id", "m"}, {"content", "New"}}) +
        completed({{"type", "UserMessage"}, {"content", answer("k", 0, "Ship?", "Yes")}}) +
        turn_event("task_started", "t2") +
        completed({{"type", "UserMessage"}, {"content", "More"}}) + plan("C") + plan("");
    // The file grows by one byte per round, so the index meets each record at every stage of being
    // half written. At each size it has to show what a fresh reading of those bytes shows.
    for (size_t size = 1; size <= rollout.size(); ++size) {
        const auto path = scratch.append(name, rollout.substr(size - 1, 1));
        const auto all = rollout_read_events(rollout.substr(0, size));
        ASSERT_EQ(shown(indexes.page(path, std::nullopt, 50).items),
                  shown(agent_files::collect_thread_items(all)))
            << size;
    }
    // Plan B took the place of A, and the empty plan took C away. "Go" and "Old" are gone because
    // completed items tell the messages of their turn.
    EXPECT_THAT(newest(), ElementsAre("activity: Tasks [B]", "agent: Ship?", "agent: New",
                                      "user: Yes", "user: More"));
}

TEST_F(RolloutIndex, PagesBackwardsWithoutSplittingActivityOrLosingAnswers) {
    const auto path = scratch.write(name, asked("k", R"([{"title":"Ship?"}])") + agent("Working") +
                                              command("ls") + command("make") + agent("Waiting") +
                                              user(answer("k", 0, "Ship?", "Yes")));
    const auto third = indexes.page(path, std::nullopt, 2);
    // The answer reads "Yes" although its question lies on an earlier page.
    EXPECT_THAT(shown(third.items), ElementsAre("agent: Waiting", "user: Yes"));
    const auto second = indexes.page(path, third.before, 1);
    // Two items for a limit of one: the commands' activity stays with the message before it.
    EXPECT_THAT(shown(second.items), ElementsAre("agent: Working", "activity: Ran 2 commands"));
    const auto first = indexes.page(path, second.before, 2);
    EXPECT_THAT(shown(first.items), ElementsAre("agent: Ship?"));
    EXPECT_EQ(first.before, std::nullopt);
    // An unknown cursor gives the newest page.
    EXPECT_EQ(indexes.page(path, "unknown", 2), third);
}

TEST_F(RolloutIndex, ReadsAPatchOnEveryPageAsItsCallNamesItsFiles) {
    // A patch that updates a.txt and adds b.txt, so its call names two files.
    const auto patch = [](std::string_view id) {
        return call("apply_patch", id,
                    R"({"input":"*** Begin Patch\n*** Update File: a.txt\n@@\n-a\n+b\n)"
                    R"(*** Add File: b.txt\n+b\n*** End Patch"})");
    };
    const auto changes = json::parse(R"({"/p/b.txt":{"type":"add"},"/p/a.txt":{"type":"update"}})");
    const auto said = [](std::string_view text) {
        return completed({{"type", "AgentMessage"}, {"content", text}});
    };
    // Patch x fails at b.txt alone, so a.txt counts as edited and b.txt does not. Patch y is
    // refused as a whole, which leaves both files unedited. Each outcome comes after a message
    // that parts it from its call, so a short page can hold the outcome without the call.
    const auto path = scratch.write(
        name, turn_event("task_started") + completed({{"type", "UserMessage"}, {"content", "Go"}}) +
                  patch("x") + said("Patching") +
                  completed({{"type", "FileChange"},
                             {"id", "x"},
                             {"changes", changes.value()},
                             {"status", "failed"},
                             {"stderr", "Failed to write file /p/b.txt"}}) +
                  said("Again") + patch("y") + said("Waiting") +
                  call_output("y", "apply_patch verification failed: no a.txt") + said("Done"));
    const auto all = rollout_read_events(scratch.read(name));
    EXPECT_THAT(shown(agent_files::collect_thread_items(all)),
                ElementsAre("user: Go", "agent: Patching",
                            "activity: Edited a file, did not edit a file", "agent: Again",
                            "agent: Waiting", "activity: Did not edit 2 files", "agent: Done"));
    // Also pages that begin after the calls.
    for (const size_t limit : {1, 2, 3, 50}) {
        const auto page = indexes.page(path, std::nullopt, limit);
        ASSERT_EQ(page, agent_files::thread_page_bounds(all, std::nullopt, limit)) << limit;
        // This page already reaches the beginning, so there is no earlier one to compare.
        if (!page.before) continue;
        EXPECT_EQ(indexes.page(path, page.before, limit),
                  agent_files::thread_page_bounds(all, page.before, limit))
            << limit;
    }
}

TEST_F(RolloutIndex, PagesThroughTurnsOfPatchesAsTheWholeFileReads) {
    // The same kind of patch, handed to a shell command as a here-document instead of to a tool of
    // its own.
    const auto patch = [](std::string_view id, std::string_view files) {
        return call(
            "exec_command", id,
            fmt::format(R"({{"cmd":"apply_patch <<'EOF'\n*** Begin Patch\n{}*** End Patch"}})",
                        files));
    };
    // In a raw string \n stays two characters, which makes it the line break's escape once the
    // text stands in the call's JSON.
    const std::string two = R"(*** Update File: a.txt\n@@\n-a\n+b\n*** Add File: b.txt\n+b\n)";
    // Names b.txt alone, so that a.txt can be known from the call and from nowhere else.
    const auto change = [](std::string_view id, std::string_view status) {
        return completed({{"type", "FileChange"},
                          {"id", id},
                          {"changes", json::Object{{"/p/b.txt", json::Object{}}}},
                          {"status", status},
                          {"stderr", "Failed to write file /p/b.txt"}});
    };
    const auto said = [](std::string_view text) {
        return completed({{"type", "AgentMessage"}, {"content", text}});
    };
    // A call before the turn's first item, calls whose outcomes lie pages apart, one without an
    // outcome, and one that Codex refused.
    std::string rollout;
    for (const std::string turn : {"1", "2", "3"}) {
        // The turn's number is part of each call's id, so an outcome cannot be matched to a call
        // of another turn.
        rollout += turn_event("task_started", turn) + patch("a" + turn, two) +
                   completed({{"type", "UserMessage"}, {"content", "Go " + turn}}) +
                   change("a" + turn, "failed") + said("Then") + patch("b" + turn, two) +
                   patch("c" + turn, two) + patch("d" + turn, two) + said("Waiting") +
                   change("b" + turn, "failed") + said("Still") +
                   call_output("c" + turn, "apply_patch verification failed: no a.txt") +
                   command("ls") + said("Done") + change("d" + turn, "completed");
    }
    const auto path = scratch.write(name, rollout);
    const auto all = rollout_read_events(rollout);
    // Patches a and b fail in part in each of the three turns, which makes six. Checking this
    // first shows that the whole-file reading, the measure for the pages below, is right itself.
    EXPECT_EQ(std::ranges::count(shown(all), "activity: Edited a file, did not edit a file"), 6);
    // The limits move the page borders across the calls and their outcomes, down to pages of one.
    for (size_t limit = 1; limit < 12; ++limit) {
        std::optional<std::string> before;
        // Starts without a cursor at the newest page and walks back until a page has none before
        // it.
        do {
            const auto page = indexes.page(path, before, limit);
            ASSERT_EQ(page, agent_files::thread_page_bounds(all, before, limit)) << limit;
            before = page.before;
        } while (before);
    }
}

TEST_F(RolloutIndex, StartsOverWhenTheFileIsRewrittenOrGone) {
    // The message that is just a tag is not shown.
    scratch.write(name, user("one") + user("<x>"));
    EXPECT_THAT(newest(), ElementsAre("user: one"));
    // The new text is longer and begins with the same record, so by its size and start it could
    // pass for the old file with more appended.
    scratch.write(name, user("one") + user("two") + agent("three"));
    EXPECT_THAT(newest(), ElementsAre("user: one", "user: two", "agent: three"));
    // Now the file is shorter than what has been read of it.
    scratch.write(name, agent("short"));
    EXPECT_THAT(newest(), ElementsAre("agent: short"));
    ASSERT_TRUE(files::remove(scratch / name));
    EXPECT_THAT(newest(), IsEmpty());
}

TEST_F(RolloutIndex, SkipsALineTooLongToHoldAlsoWhileItIsWritten) {
    // Half of this line is still one and a half times the longest that is held, so it is too long
    // before its end is written.
    const auto long_line = agent(std::string(3 * agent_files::longest_line_bytes, 'x'));
    scratch.write(name, user("one") + long_line.substr(0, long_line.size() / 2));
    EXPECT_THAT(newest(), ElementsAre("user: one"));
    // The rest of the long line must not be taken for a line of its own, and reading has to go on
    // right after it.
    scratch.append(name, long_line.substr(long_line.size() / 2) + user("two"));
    EXPECT_THAT(newest(), ElementsAre("user: one", "user: two"));
    scratch.append(name, agent("three"));
    EXPECT_THAT(newest(), ElementsAre("user: one", "user: two", "agent: three"));
}

// A line is shown though it holds a number or a depth beyond what the JSON reader takes, as a
// tool's output may; a line that is broken besides stays unread.
TEST_F(RolloutIndex, ShowsALineBeyondTheReadersLimits) {
    // Puts the member three bytes before the end, ahead of the two closing braces and the line
    // break, so it lands in the inner object. The line is taken by value, so the caller's stays as
    // it was.
    const auto with = [](std::string line, std::string_view member) {
        return line.insert(line.size() - 3, fmt::format(",{}", member));
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The two broken lines pair a number or depth beyond the limits with a real fault, a name
    // without a value and a comma before a closing bracket. Being lenient about the limits must
    // not let these through.
    const auto rollout =
        user("one") + with(agent("big"), R"("n":123456789012345678901234567890)") +
        with(agent("negative"), R"("n":-98765432109876543210)") +
        with(agent("deep"), fmt::format(R"("tree":{})", deep)) +
        with(agent("broken"), R"("n":123456789012345678901234567890,"m":)") +
        with(agent("broken deep"),
             fmt::format(R"("tree":{}1,{})", std::string(200, '['), std::string(200, ']'))) +
        user("two");
    scratch.write(name, rollout);
    EXPECT_THAT(newest(), ElementsAre("user: one", "agent: big", "agent: negative", "agent: deep",
                                      "user: two"));
    // Reading the whole file keeps to the same rule as the index.
    EXPECT_EQ(shown(agent_files::collect_thread_items(rollout_read_events(rollout))), newest());
}

// As the same rollout uncompressed reads, also past a line too long to hold, which is skipped.
TEST_F(RolloutIndex, ReadsACompressedRolloutWhateverItsName) {
    const auto text = user("one") + agent(std::string(1 << 10, 'x')) +
                      agent(std::string(3 * agent_files::longest_line_bytes, 'x')) + user("two");
    scratch.write(name, text);
    // Kept as the measure for the compressed file, which has to give the same items.
    const auto plain = newest(3);
    EXPECT_THAT(plain,
                ElementsAre("user: one", "agent: " + std::string(1 << 10, 'x'), "user: two"));
    // The leading dash, the spaces and the signs would go wrong if the name were taken for an
    // option or read by a shell.
    name = "-dc; what? #1.jsonl.zst";
    const auto packed = compressed(text);
    scratch.write(name, packed);
    EXPECT_THAT(newest(1), ElementsAre("user: two"));
    EXPECT_EQ(newest(3), plain);
    // Without its last four bytes the compressed data is incomplete, and the thread reads as empty
    // rather than in part.
    scratch.write(name, packed.substr(0, packed.size() - 4));
    EXPECT_THAT(newest(3), IsEmpty());
}

}  // namespace
}  // namespace pelko::codex_files
