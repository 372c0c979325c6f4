/*
 * Checks the line diff and the file edits built on it, from plain texts, tool calls, patch
 * envelopes and lists of changes. The diff is held against an independent measure on random texts,
 * and the edits against exact expected lines. An edit carries a name, the lines added and removed,
 * and optional detail lines. Detail is dropped once a bound on size, time or number of files is
 * passed, so many cases here look at what remains then.
 */
#include "core/messages/file_edits.h"

#include <gmock/gmock.h>

#include <random>

#include "core/messages/line_diff.h"
#include "tests/support/test_clock.h"

namespace pelko::messages {
namespace {

using Texts = std::vector<std::string>;
using Lines = std::vector<std::string_view>;
using testing::ElementsAre;
using testing::Optional;

std::string repeated(std::string_view piece, int times) {
    std::string text;
    while (times-- > 0) text += piece;
    return text;
}

// Fills a table in which entry [i][j] is the longest common subsequence of the first i lines of
// `a` and the first j of `b`. The extra row and column of zeros stand for an empty side, so empty
// lists need no special case.
size_t longest_common_subsequence(const Lines& a, const Lines& b) {
    std::vector lengths(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < b.size(); ++j) {
            lengths[i + 1][j + 1] =
                a[i] == b[j] ? lengths[i][j] + 1 : std::max(lengths[i][j + 1], lengths[i + 1][j]);
        }
    }
    return lengths.back().back();
}

TEST(LineDiff, IsCorrectAndShortestOnRandomTexts) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(1);
    const auto random_lines = [&] {
        // From 0 to 13 lines drawn from four letters, so that lines repeat often and many
        // alignments compete.
        Lines lines(random() % 14);
        for (auto& line : lines) line = std::string_view("abcd").substr(random() % 4, 1);
        return lines;
    };
    for (int round = 0; round < 3000; ++round) {
        const auto before = random_lines();
        const auto after = random_lines();
        // The latest possible deadline keeps the diff from giving up for lack of time.
        const auto diff = diff_lines(before, after, Instant::max()).value();
        Lines old_side;
        Lines new_side;
        for (const auto& [change, text] : diff) {
            // An unchanged line belongs to both sides, so leaving out the additions must give back
            // the old text, and leaving out the removals the new one.
            if (change != LineChange::Added) old_side.push_back(text);
            if (change != LineChange::Removed) new_side.push_back(text);
        }
        ASSERT_EQ(old_side, before);
        ASSERT_EQ(new_side, after);
        // A shared line appears once in the diff but is counted in both texts. With 5 and 4 lines
        // and a diff of 6, 3 are shared, and a shortest diff shares as many as possible.
        ASSERT_EQ(before.size() + after.size() - diff.size(),
                  longest_common_subsequence(before, after));
    }
}

class FileEditsTest : public testing::Test {
protected:
    static FileEdit diff(std::string_view old_text, std::string_view new_text) {
        // A fresh budget for each call, so that one comparison cannot use up what another needs.
        DiffBudget budget;
        return unified_diff_text(budget, "f", old_text, new_text);
    }

    // Frozen, so that the time limit of a budget passes only when a test advances the clock.
    test::TestClock clock{test::TestClock::Pace::Frozen};
};

TEST_F(FileEditsTest, ShowsHunksWithTwoLinesOfContext) {
    EXPECT_EQ(diff("a\r\nb\nc\nz", "a\r\nB\nC\nz"),
              (FileEdit{"f", 2, 2, Texts{" a", "-b", "-c", "+B", "+C", " z"}}));
    EXPECT_EQ(diff("a\n", "b").lines, (Texts{"-a", "+b", "\\ No newline at end of file"}));
    // Four unchanged lines between two changes are covered by two lines of context from either
    // side, so there is one hunk. In the next case there are five, so the 3 is left out and "@"
    // marks the gap.
    EXPECT_EQ(diff("a\n1\n2\n3\n4\nb\n", "1\n2\n3\n4\n").lines,
              (Texts{"-a", " 1", " 2", " 3", " 4", "-b"}));
    EXPECT_EQ(diff("0\n0\n0\na\n1\n2\n3\n4\n5\nb\n", "0\n0\n0\n1\n2\n3\n4\n5\n").lines,
              (Texts{" 0", " 0", "-a", " 1", " 2", "@", " 4", " 5", "-b"}));
    EXPECT_EQ(diff("", "x"), (FileEdit{"f", 1, 0, Texts{"+x"}}));
}

TEST_F(FileEditsTest, DropsDetailAtItsBounds) {
    // Too many lines lose their detail but keep their count. A text with a zero byte loses both.
    EXPECT_EQ(diff(repeated("x\n", 2000), ""), (FileEdit{"f", 0, 2000, {}}));
    EXPECT_EQ(diff(std::string("a\0", 2), "b"), FileEdit{"f"});

    DiffBudget budget;
    const std::string over_half(30'000, 'x');
    EXPECT_TRUE(unified_diff_text(budget, "f", "", over_half).lines);
    // 30'000 bytes pass once, but the second time the shared budget is spent and only the counts
    // are left. After 121 ms not even those are worked out.
    EXPECT_EQ(unified_diff_text(budget, "g", "", over_half), (FileEdit{"g", 1, 0, {}}));
    clock.advance(121ms);
    EXPECT_EQ(unified_diff_text(budget, "h", "a", "b"), FileEdit{"h"});

    const FileEdit wordy{"f", 1, 0, Texts{over_half}};
    // The edits together have a bound as well: the third one loses its lines while the first two
    // use up the room.
    EXPECT_EQ(finish_file_edits({wordy, wordy, wordy})->at(2), (FileEdit{"f", 1, 0, {}}));
    EXPECT_THAT(finish_file_edits(std::vector(300, FileEdit{std::string(300, 'p')})),
                Optional(ElementsAre(FileEdit{"300 files"})));
}

TEST_F(FileEditsTest, MultiEditJoinsItsPairs) {
    const json::Object pair{{"old_string", "a\n"}, {"new_string", "b\n"}};
    const auto edits_of = [](json::Array pairs) {
        return tool_file_edits("MultiEdit", json::Object{{"file_path", "f"}, {"edits", pairs}});
    };
    // The pairs become one edit with summed counts and "@" between them. A single incomplete pair,
    // as below, voids the whole call.
    EXPECT_THAT(edits_of({pair, pair}),
                Optional(ElementsAre(FileEdit{"f", 2, 2, Texts{"-a", "+b", "@", "-a", "+b"}})));
    EXPECT_EQ(edits_of({pair, json::Object{{"old_string", "a"}}}), std::nullopt);
}

TEST_F(FileEditsTest, ReadsAPatchEnvelope) {
    const auto edits_of = [](std::string sections) {
        const auto patch = "*** Begin Patch\n" + sections + "*** End Patch";
        return tool_file_edits("apply_patch", json::Object{{"command", patch}});
    };
    // The first @@ draws no separator, the second does. "--- y" lies inside a hunk, so it is a
    // removed line and not a file header. A deletion in this format carries no content, and an
    // added file with a line lacking its + keeps just its name.
    EXPECT_THAT(
        edits_of("*** Update File: a\n*** Move to: b\n@@\n-x\n@@ f\n--- y\n*** End of File\n"
                 "*** Delete File: c\n*** Add File: d\nnot a patch\n"),
        Optional(ElementsAre(FileEdit{"a → b", 0, 2, Texts{"-x", "@", "--- y"}},
                             FileEdit{"c", 0, 0, Texts{}}, FileEdit{"d"})));
    EXPECT_THAT(edits_of(repeated("*** Add File: n\n+x\n", 129)),
                Optional(ElementsAre(FileEdit{"Many files"})));
}

TEST_F(FileEditsTest, ReadsCodexChanges) {
    const auto changes = json::parse(R"([
        {"path": "a", "kind": "delete", "diff": "x\n"},
        {"path": "b", "kind": {"type": "update", "movePath": "c"}, "diff": "--- b\n+++ c\n@@\n+y\n"},
        {"path": "d", "diff": "Binary files differ"}])");
    // A deletion brings the plain file content, so "x" becomes the removed line "-x". For an
    // update the file headers are skipped and not counted.
    EXPECT_THAT(codex_file_changes(*changes),
                Optional(ElementsAre(FileEdit{"a", 0, 1, Texts{"-x"}},
                                     FileEdit{"b → c", 1, 0, Texts{"+y"}}, FileEdit{"d"})));
    // The number of files is judged before the entries are read: 129 unusable ones still give a
    // summary, while a single one gives nothing.
    EXPECT_THAT(codex_file_changes(json::Array(129)), Optional(ElementsAre(FileEdit{"129 files"})));
    EXPECT_EQ(codex_file_changes(json::Array(1)), std::nullopt);
}

}  // namespace
}  // namespace pelko::messages
