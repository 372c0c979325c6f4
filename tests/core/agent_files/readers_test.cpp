/*
 * Checks the small readers that agent files share: finished lines from a growing log or from
 * blocks of bytes, the tail of a file, and the parsing of task lists, running copies, command
 * lists and titles. The line readers keep their place in a LinesRead between calls, so a later
 * call goes on where the last one ended. Lines that reach longest_line_bytes are passed on in
 * pieces instead of being held.
 */
#include <gmock/gmock.h>

#include "core/agent_files/agent_app.h"
#include "core/agent_files/command_list.h"
#include "core/agent_files/file_lines.h"
#include "core/agent_files/task_items.h"
#include "core/messages/titles.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::agent_files {
namespace {

using test::must;
using testing::ElementsAre;

TEST(FileLines, HandOverOnlyFinishedLines) {
    const test::Scratch scratch;
    const std::string line = std::string(700'000, 'x') + "\n";
    // The file stays open while more is appended, so the second call sees the new bytes through
    // the same descriptor.
    const auto file = must(files::open_to_read(scratch.write("log", "a\n" + line + "half")));
    std::vector<std::pair<size_t, uint64_t>> seen;
    const LineReaders readers{
        .line = [&](std::string_view line, uint64_t at) { seen.emplace_back(line.size(), at); }};

    LinesRead read;
    must(for_each_finished_line(file, read, readers));
    // The position is after the last newline, 2 + 700,001 bytes, and not after "half", so that the
    // unfinished line is read again in full.
    EXPECT_EQ(read, (LinesRead{700'003}));
    scratch.append("log", " done\n");
    must(for_each_finished_line(file, read, readers));
    // A line is counted with its newline and given with its offset: "half done\n" is 10 bytes at
    // 700,003.
    EXPECT_THAT(seen, ElementsAre(std::pair(2, 0), std::pair(700'001, 2), std::pair(10, 700'003)));
}

// A line of any length passes a piece at a time, also while it is still being written, and the
// line after it is read as usual.
TEST(FileLines, SkipALongLineWithoutHoldingIt) {
    const test::Scratch scratch;
    const size_t longest = longest_line_bytes;
    const std::string long_line = std::string(3 * longest + 5, 'x');
    const auto file = must(files::open_to_read(scratch.write("log", "a\n" + long_line)));
    std::vector<std::string> lines;
    size_t skipped = 0;
    int ends = 0;
    const LineReaders readers{
        .line = [&](std::string_view line, uint64_t) { lines.emplace_back(line); },
        .long_piece =
            [&](std::string_view piece, bool is_last) {
                EXPECT_LE(piece.size(), longest);
                skipped += piece.size();
                ends += is_last;
            }};

    LinesRead read;
    must(for_each_finished_line(file, read, readers));
    // Unlike a short unfinished line, a long one is consumed at once. The flag remembers that the
    // position lies inside it, so the next call treats "tail\n" as its end and not as a line.
    EXPECT_EQ(read, (LinesRead{2 + 3 * longest + 5, true}));
    scratch.append("log", "tail\nb\n" + std::string(longest - 1, 'y') + "\nc\n");
    must(for_each_finished_line(file, read, readers));
    EXPECT_THAT(lines, ElementsAre("a\n", "b\n", "c\n"));
    // The 5 bytes are "tail\n". The line of y's has longest bytes with its newline and already
    // counts as long, which makes the second end.
    EXPECT_EQ(skipped, long_line.size() + 5 + longest);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(read, (LinesRead{must(files::status(file)).size}));
}

// Bytes that arrive in blocks of any size give the same lines, and a long line passes in pieces.
TEST(FileLines, SplitBlocksOfBytesIntoLinesWithoutHoldingALongOne) {
    const size_t longest = longest_line_bytes;
    // The y's with their newline are one byte short of longest and are held as a line; the z's
    // reach it exactly and pass in pieces. The last "c" has no newline.
    const std::string bytes = "a\n" + std::string(3 * longest + 5, 'x') + "\nb\n" +
                              std::string(longest - 2, 'y') + "\n" + std::string(longest - 1, 'z') +
                              "\nc";
    // The sizes put block edges inside lines in different ways: many small blocks, medium ones,
    // and blocks larger than a line that can be held.
    for (const size_t block : {size_t{1} << 10, size_t{300'000}, 2 * longest}) {
        SCOPED_TRACE(block);
        std::vector<std::pair<std::string, uint64_t>> lines;
        size_t skipped = 0;
        int ends = 0;
        LineSplitter splitter(
            {.line = [&](std::string_view line,
                         uint64_t at) { lines.emplace_back(line.substr(0, 3), at); },
             .long_piece =
                 [&](std::string_view piece, bool is_last) {
                     EXPECT_LE(piece.size(), longest);
                     skipped += piece.size();
                     ends += is_last;
                 }});
        for (size_t at = 0; at < bytes.size(); at += block) {
            splitter.add(std::string_view(bytes).substr(at, block));
        }
        // Only this call hands over the "c", since no newline ever ends it.
        splitter.finish();
        // Where "b" begins: 2 bytes for "a\n", 3 * longest + 5 for the x's and 1 for their
        // newline.
        const uint64_t b = 3 * longest + 8;
        EXPECT_THAT(lines, ElementsAre(std::pair("a\n", 0), std::pair("b\n", b),
                                       std::pair("yyy", b + 2), std::pair("c", bytes.size() - 1)));
        EXPECT_EQ(skipped, 3 * longest + 6 + longest);
        EXPECT_EQ(ends, 2);
    }
}

TEST(FileLines, AFailedReadIsAnErrorAndNotTheEnd) {
    const test::Scratch scratch;
    scratch.write("folder/file", "");
    // A folder can be opened for reading, but reading from it fails, which gives an error without
    // any special set-up.
    const auto folder = must(files::open_to_read(scratch / "folder"));
    LinesRead read;
    EXPECT_FALSE(for_each_finished_line(folder, read, {.line = [](std::string_view, uint64_t) {}}));
}

TEST(FileLines, ATailBeginsWithAWholeLine) {
    const test::Scratch scratch;
    const auto path = scratch.write("log", "first\nsecond\nthird");
    EXPECT_EQ(read_file_tail(path, 18), "first\nsecond\nthird");
    // The last 9 bytes are "ond\nthird", so the broken first line is dropped. The last 3 hold no
    // line start at all and give an empty text, while a missing file gives no value.
    EXPECT_EQ(read_file_tail(path, 9), "third");
    EXPECT_EQ(read_file_tail(path, 3), "");
    EXPECT_EQ(read_file_tail(scratch / "missing"), std::nullopt);
}

TEST(TaskItems, AreCleanedAndLeaveOutWhatIsDeletedOrWordless) {
    const auto list = must(json::parse(R"([
        {"id": 7, "subject": " ", "content": " a\tb ", "status": "in_progress"},
        {"taskId": "x", "step": "gone", "status": "deleted"}, {"id": "y"}, "text",
        {"task_id": "z", "text": "c", "status": "Completed"}])"));
    // A number serves as an id, and a blank subject gives way to the content. "Completed" with a
    // capital is not a known status and falls back to Pending.
    EXPECT_THAT(*parse_task_items(list),
                ElementsAre(TrackedTask{"7", "a b", TaskStatus::InProgress},
                            TrackedTask{"z", "c", TaskStatus::Pending}));
    // A single object is not a list, which is told apart from a list without usable items.
    EXPECT_EQ(parse_task_items(list[0]), std::nullopt);
    // Lengths are in UTF-8 bytes: the text has 316 + 4 = 320. Keeping one é beside the three-byte
    // ellipsis would make 321, and a character is never cut in half.
    EXPECT_EQ(clip_task_text(std::string(316, 'a') + "éé"), std::string(316, 'a') + "…");
}

TEST(RunningCopy, IsReadOnlyInItsExactForm) {
    const std::string link = "claude://code/continue?session=local_a-1";
    EXPECT_EQ(parse_running_copy("pid:+42"), RunningCopy{42});
    EXPECT_EQ(parse_running_copy(running_copy_target({42, link})), (RunningCopy{42, link}));
    // Refused are process 1, a missing number, one that is 2^32 and so too large for 32 bits, a
    // foreign link, session names that are empty or hold an underscore, and a target without its
    // prefix.
    for (const auto* target : {"pid:1", "pid:", "pid:4294967296", "pid:42 https://example.com",
                               "pid:42 claude://code/continue?session=local_",
                               "pid:42 claude://code/continue?session=local_a_b", "42"}) {
        EXPECT_EQ(parse_running_copy(target), std::nullopt) << target;
    }
}

TEST(CommandList, TakesNamesAndEnabledObjects) {
    const auto list = must(json::parse(R"(["/init", 5, {"name": "off", "enabled": false},
        {"name": "review", "description": " Looks it over\r\nin depth"}, {"description": "x"}])"));
    // The leading slash is removed, and only the first line of a description is kept, trimmed. The
    // number, the disabled entry and the one without a name are skipped.
    EXPECT_THAT(parse_command_list(list),
                ElementsAre(Completion{"init"}, Completion{"review", "Looks it over"}));
}

TEST(Titles, ComeFromWhatTheUserTyped) {
    const std::pair<std::string, std::string> prompts[] = {
        {"Attached:\n- /tmp/a.png", "Attachments"},
        {"why?\n\nAttached:\n- /tmp/a.png", "why?"},
        {"## TASK: fix it", "Fix it"},
        {"task:", ""},
        {"#12 is broken", "#12 is broken"}};
    // An attachment list is cut from the end, and stands as "Attachments" if there was nothing
    // else. A task heading loses its label, but "#12" is no heading and stays.
    for (const auto& [prompt, expected] : prompts) {
        EXPECT_EQ(messages::strip_attached_list(prompt), expected);
    }
    // Blank lines are skipped and the markers before the words are peeled off one after another,
    // but the checkbox stays.
    EXPECT_EQ(messages::title_line("\n \n## > - [x] done\r\nmore", 20), "[x] done");
    EXPECT_EQ(messages::title_line("ééééé", 5), "ééééé");
    // The limit counts characters, not bytes, so five é's fit. Here six do not: four and the
    // ellipsis would fit, and the space that would then stand before the ellipsis is dropped.
    EXPECT_EQ(messages::title_line("ééé éé", 5), "ééé…");
}

}  // namespace
}  // namespace pelko::agent_files
