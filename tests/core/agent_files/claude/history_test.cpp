/*
 * Checks how a Claude transcript, a file of JSON lines linked by parent ids, becomes the pages of
 * a chat. Most tests build lines with a transcript builder, append them to a scratch file and
 * compare a one-line outline of the page that the index returns. The index lives as long as the
 * test, so repeated reads also exercise how it follows a file that grows, shrinks or is replaced.
 * Other tests cover lines too long to hold, task lists carried from turn to turn, the words before
 * a waiting call, and the table that numbers uuids.
 */
#include <gmock/gmock.h>

#include "base/text.h"
#include "core/agent_files/claude/transcript_history.h"
#include "core/agent_files/claude/transcript_line.h"
#include "core/agent_files/claude/uuid_numbers.h"
#include "core/agent_files/file_lines.h"
#include "tests/support/claude_transcript.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::claude_files {
namespace {

using test::ClaudeTranscript;

/// "hello | Tasks[a:0 b:2]": each item's text, and each task with the number of its status.
std::string outline(const ThreadPage& page) {
    std::vector<std::string> parts;
    for (const auto& item : page.items) {
        std::vector<std::string> tasks;
        for (const auto& task : item.tasks.value_or(std::vector<AgentTask>{})) {
            tasks.push_back(fmt::format("{}:{}", task.text, int(task.status)));
        }
        // An item that has a task list shows the list in place of its text, so a test that expects
        // "Tasks[...]" says nothing of that item's text.
        parts.push_back(item.tasks ? fmt::format("Tasks[{}]", text::join(tasks, " ")) : item.text);
    }
    return text::join(parts, " | ");
}

// Holds one growing conversation and the index that reads it. Builder, file and index all keep
// their state between reads, so a test can add lines, check, and add more that hang on the earlier
// ones.
class History : public testing::Test {
protected:
    /// Appends what was added to `chat`, and reads the whole history.
    std::string shown() {
        // Taking the text empties the builder but keeps its place in the conversation, so only new
        // lines are appended and the next message still hangs on the last one.
        scratch.append("chat.jsonl", chat.take());
        return outline(indexes.page(path, std::nullopt, 80));
    }

    test::Scratch scratch;
    Path path = scratch / "chat.jsonl";
    ClaudeTranscript chat;
    TranscriptIndexes indexes;
};

TEST_F(History, ShowsWhatWasSaidAndFoldsToolUse) {
    chat.prompt("  hello ")
        .prompt("<command-name>/clear</command-name>")
        .prompt("[Request interrupted by user]")
        .message("user", R"("meta")", R"(,"isMeta":true)")
        .message("assistant",
                 R"([{"type":"thinking"},{"type":"text","text":"looking"},)"
                 R"({"type":"tool_use","id":"c","name":"Bash","input":{"command":"ls"}}])")
        .result("c")
        .call("d", "Read", R"({"file_path":"/srv/app/a.c"})")
        .result("d");
    // The command, the interruption notice, the meta message and the thinking block leave no item,
    // and two calls with no words between them fold into one.
    EXPECT_EQ(shown(), "hello | looking | Ran a command, read a file");

    const auto items = indexes.page(path, std::nullopt, 80).items;
    // The id joins the message's uuid and the index of the block: this is the fifth message, and
    // its text is block 1, after the thinking at 0.
    EXPECT_EQ(items[1],
              (ThreadItem{"u5-1", ThreadRole::Agent, "looking", "2025-01-01T10:00:00.000Z"}));
    EXPECT_THAT(*items[2].detail, testing::ElementsAre("Ran ls", "Read a.c"));
}

TEST_F(History, WhatWasRefusedOrFailedDidNotHappen) {
    const auto refusal = [](std::string_view id) {
        return fmt::format(
            R"([{{"type":"tool_result","tool_use_id":"{}","content":"No.","is_error":true}}])", id);
    };
    const auto refused = [&](std::string_view id) {
        // These members mark a refusal. The result's error flag alone does not tell one from a
        // tool that ran and failed.
        chat.message("user", refusal(id),
                     R"(,"toolUseResult":"Error: No.","toolDenialKind":"permission-rule",)"
                     R"("permissionDecision":{"decision":"reject"})");
    };
    chat.call("a", "Bash", R"({"command":"touch allowed"})")
        .result("a")
        .call("b", "Bash", R"({"command":"touch denied"})");
    refused("b");
    // An error without a refusal mark: the command did run, so it counts as "Ran false". For an
    // edit or a write, as in "g" and "h" below, the same plain error means that the file was not
    // changed.
    chat.call("c", "Bash", R"({"command":"false"})").message("user", refusal("c"));
    chat.call("d", "Write", R"({"file_path":"/srv/app/notes.txt","content":"x"})");
    refused("d");
    chat.call("e", "Edit", R"({"file_path":"/srv/app/a.c","old_string":"1","new_string":"2"})");
    refused("e");
    chat.call("f", "Edit", R"({"file_path":"/srv/app/b.c","old_string":"1","new_string":"2"})")
        .result("f");
    // What Claude Code writes of a text to replace that is not in the file, and of a tool that its
    // settings deny: errors with no mark of a refusal.
    chat.call("g", "Edit", R"({"file_path":"/srv/app/c.c","old_string":"1","new_string":"2"})")
        .message("user", refusal("g"), R"(,"toolResultFileRefusal":{"reason":"text_not_found"})");
    chat.call("h", "Write", R"({"file_path":"/srv/app/plan.txt","content":"x"})")
        .message("user", refusal("h"), R"(,"toolCallEnded":"target_unavailable")");
    // The summary groups calls by kind and outcome in order of first appearance and names three
    // groups. "touch allowed" and "false" make two commands, notes.txt and plan.txt two unwritten
    // files, and the edits fall under "and more". The detail keeps all eight in call order.
    EXPECT_EQ(shown(), "Ran 2 commands, did not run a command, did not write 2 files, and more");
    EXPECT_THAT(*indexes.page(path, std::nullopt, 80).items.at(0).detail,
                testing::ElementsAre("Ran touch allowed", "Did not run touch denied", "Ran false",
                                     "Did not write notes.txt", "Did not edit a.c", "Edited b.c",
                                     "Did not edit c.c", "Did not write plan.txt"));
}

// Claude Code writes a call before it asks whether it may run, and its result once it has.
TEST_F(History, ACallOfThisTurnWithoutAResultIsStillToHappen) {
    chat.prompt("tidy up")
        .call("a", "Bash", R"({"command":"touch made"})")
        .result("a")
        .call("b", "Bash", R"({"command":"rm old"})")
        .call("c", "Edit", R"({"file_path":"/srv/app/a.c","old_string":"1","new_string":"2"})")
        .call("d", "mcp__notes__save", "{}");
    EXPECT_EQ(shown(),
              "tidy up | Ran a command, wants to run a command, wants to edit a file, and more");
    const auto waiting = indexes.page(path, std::nullopt, 80).items.at(1);
    EXPECT_THAT(*waiting.detail,
                testing::ElementsAre("Ran touch made", "Wants to run rm old", "Wants to edit a.c",
                                     "Wants to use mcp__notes__save"));
    // The item is live while calls in it still wait for their results.
    EXPECT_EQ(waiting.live, true);

    // Once the results arrive, the same item changes its wording: the waiting command joins the
    // finished one to make two.
    chat.result("b").result("c").result("d");
    EXPECT_EQ(shown(), "tidy up | Ran 2 commands, edited a file, used a tool");

    // A call cut short in an earlier turn may have done its work before its agent went.
    chat.call("e", "Bash", R"({"command":"make"})").prompt("go on");
    EXPECT_EQ(shown(), "tidy up | Ran 3 commands, edited a file, used a tool | go on");
}

// Claude Code gives each call of one reply a line of its own, each hung on the one before, and
// hangs each result on its call's line, so that only the last result lies on the branch.
TEST_F(History, ReadsTheResultsOfCallsThatLieOffTheBranch) {
    const auto failure = [](std::string_view id) {
        return fmt::format(
            R"([{{"type":"tool_result","tool_use_id":"{}","content":"No.","is_error":true}}])", id);
    };
    // The messages become u1 for the prompt, u2 to u4 for the calls, u5 for the result of "c" and
    // u6 for the reply. The branches below rely on these numbers.
    chat.prompt("change it")
        .call("a", "Read", R"({"file_path":"/srv/app/notes.txt"})")
        .call("b", "Edit",
              R"({"file_path":"/srv/app/notes.txt","old_string":"1","new_string":"2"})")
        .call("c", "Write", R"({"file_path":"/srv/app/plan.txt","content":"x"})")
        .result("c")
        .reply("I could not.");
    chat.branch_from("u2").result("a");
    // This failure names "c" but hangs on the new call under u1, so the write of "c" at u4 must
    // still read as done.
    chat.branch_from("u3").message("user", failure("b"));
    // A result that hangs off a call of another branch tells nothing of this one.
    chat.branch_from("u1").call("b", "Edit", "{}").message("user", failure("c"));
    // Returning to u6 makes the newest message lead back through u5, u4, u3 and u2 to u1. The
    // results added in between stay off that path and have to be found through their calls.
    chat.branch_from("u6").prompt("and now?");
    EXPECT_EQ(
        shown(),
        "change it | Read a file, did not edit a file, wrote a file | I could not. | and now?");
}

TEST_F(History, FollowsTheBranchOfTheNewestMessage) {
    chat.prompt("one").reply("first try").branch_from("u1").reply("second try");
    // A side-chain line is the last in the file here, yet it must not become the end from which
    // the branch is followed.
    chat.message("assistant", R"([{"type":"text","text":"aside"}])", R"(,"isSidechain":true)");
    EXPECT_EQ(shown(), "one | second try");

    // This line has no parent, only a logical one. The walk back has to go on through that link to
    // "second try", or the talk before the compaction would vanish.
    chat.line(R"({"uuid":"b","parentUuid":null,"logicalParentUuid":"u3","type":"system"})");
    chat.branch_from("b").prompt("after compaction");
    EXPECT_EQ(shown(), "one | second try | after compaction");

    // The walk back from "loop" must come to an end at "a" when the parent link leads to no
    // further message, and the earlier conversation is then not shown.
    chat.branch_from("u7").prompt("a").reply("loop");
    EXPECT_EQ(shown(), "a | loop");
}

TEST_F(History, ASubagentsTranscriptIsAllSideChain) {
    // Such a line is hidden in a main transcript, as the "aside" above is. In a sub-agent's own
    // file it is the conversation itself.
    chat.message("user", R"("dig")", R"(,"isSidechain":true)");
    const auto child = scratch.write("subagents/agent-a.jsonl", chat.take());
    EXPECT_EQ(outline(indexes.page(child, std::nullopt, 80)), "dig");
}

TEST_F(History, PagesBackToTheStartWithoutSplittingARun) {
    chat.prompt("1").reply("2").prompt("3").reply("4");
    // All ten calls share one id, yet each counts, since its result comes before the id is used
    // again.
    for (int i = 0; i < 10; ++i) chat.call("c", "Bash", "{}").result("c");
    chat.reply("5");
    shown();

    const auto newest = indexes.page(path, std::nullopt, 2);
    // The limit does not count items: asked for two, the page brings three, because the run of ten
    // calls stays whole and comes with the words on both sides of it.
    EXPECT_EQ(outline(newest), "4 | Ran 10 commands | 5");
    // The cursor of one page asks for what lies before it, so the pages join without a gap or an
    // overlap: "4" began the last page, and this one ends with "3".
    const auto older = indexes.page(path, newest.before, 2);
    EXPECT_EQ(outline(older), "2 | 3");
    const auto oldest = indexes.page(path, older.before, 1);
    EXPECT_EQ(outline(oldest), "1");
    // An absent cursor tells the caller that the start is reached.
    EXPECT_EQ(oldest.before, std::nullopt);
    // Nothing comes before the first message, so the page is empty. A cursor that is not in the
    // file gives the newest page instead, as if none had been passed.
    EXPECT_EQ(indexes.page(path, "u1", 2), ThreadPage{});
    EXPECT_EQ(indexes.page(path, "unknown", 2), newest);
}

TEST_F(History, SurvivesGrowingTruncatedReplacedAndMalformedFiles) {
    // The file does not exist yet, which reads as an empty history and not as an error.
    EXPECT_EQ(indexes.page(path, std::nullopt, 80), ThreadPage{});
    chat.prompt("one").line("").line("not json").line("[1]").line(R"({"type":"user"})");
    // Half of a surrogate pair cannot be written as UTF-8, so it reads as the replacement
    // character and the rest of the message survives.
    chat.message("assistant", R"([{"type":"text","text":"cut \ud83d"}])");
    EXPECT_EQ(shown(), "one | cut \uFFFD");

    const auto line = chat.prompt("two").take();
    // A line without its end is left for the next read. The index must then take it up from its
    // start, not from the 20 bytes already seen.
    scratch.append("chat.jsonl", line.substr(0, 20));
    EXPECT_EQ(shown(), "one | cut \uFFFD");
    scratch.append("chat.jsonl", line.substr(20));
    EXPECT_EQ(shown(), "one | cut \uFFFD | two");

    scratch.write("chat.jsonl", ClaudeTranscript().prompt("shorter").take());
    EXPECT_EQ(shown(), "shorter");
    // The file is now longer than at the last read, just as if lines had been appended, so growth
    // alone does not prove that the old part still stands.
    scratch.write("chat.jsonl", ClaudeTranscript().prompt("written anew").reply("longer").take());
    EXPECT_EQ(shown(), "written anew | longer");
    // The texts add up to the same length as before, 9 + 9 against 12 + 6 characters, so the size
    // of the file cannot give the change away.
    test::must(
        files::replace(path, ClaudeTranscript().prompt("same size").reply("elsewhere").take()));
    EXPECT_EQ(shown(), "same size | elsewhere");
}

// A line too long to hold, such as a tool's result that holds a picture, still links the
// conversation together, also when it is read while still being written.
TEST_F(History, ALineTooLongToHoldKeepsItsPlace) {
    // The nested "uuid" in the structured result must not be taken for the line's own, or the
    // reply that hangs on this line would lose its parent.
    const auto conversation = [](std::string_view result) {
        return ClaudeTranscript()
            .prompt("look")
            .call("a", "Read", R"({"file_path":"/srv/app/a.log"})")
            .result("a", result, R"({"type":"text","uuid":"elsewhere"})")
            .reply("It is long")
            .take();
    };
    // Text that looks like members of a line, with brackets that do not match and an escaped
    // quote, so that a scan which loses track of strings would find a false uuid or end too early.
    const std::string filler = R"({"uuid":"x","type":"assistant"}, ["\"}])";
    std::string result;
    while (result.size() < 3 * agent_files::longest_line_bytes) result += filler;

    scratch.write("short.jsonl", conversation("ok"));
    const auto expected = outline(indexes.page(scratch / "short.jsonl", std::nullopt, 80));
    const auto lines = conversation(result);
    // The text of the result alone is at least three times the limit, so a cut at twice the limit
    // falls inside that line. Its first part is already too long to hold while its end is still to
    // come.
    const size_t cut = 2 * agent_files::longest_line_bytes;
    scratch.write("chat.jsonl", lines.substr(0, cut));
    // The result does not count before its line is complete, so the call still waits.
    EXPECT_EQ(shown(), "look | Wants to read a file");
    scratch.append("chat.jsonl", lines.substr(cut));
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(expected, "look | Read a file | It is long");
}

// A message too long to hold, such as a long paste or the write of a large file, reads as it would
// whole, with its long texts cut.
TEST_F(History, AMessageTooLongToHoldReadsAsItsShortCopy) {
    // The error flag follows a result long even after its texts are cut.
    const auto conversation = [](std::string_view text, int parts) {
        const auto quoted = json::quoted(text);
        const auto blocks = text::join(
            std::vector(parts, fmt::format(R"({{"type":"text","text":{}}})", quoted)), ",");
        return ClaudeTranscript()
            .prompt(text)
            .call("w", "Write",
                  fmt::format(R"({{"file_path":"/srv/app/plan.txt","content":{}}})", quoted))
            .result("w")
            .call("e", "Edit",
                  fmt::format(R"({{"file_path":"/srv/app/a.c","old_string":{},"new_string":"b"}})",
                              quoted))
            .message("user", fmt::format(R"([{{"type":"tool_result","tool_use_id":"e",)"
                                         R"("content":[{}],"is_error":true}}])",
                                         blocks))
            .message("assistant", fmt::format(R"([{{"type":"thinking","thinking":{}}},)"
                                              R"({{"type":"text","text":"Done"}}])",
                                              quoted))
            .take();
    };
    // Escapes and characters of several bytes, which a cut must not split.
    const std::string filler = "paste \"é\" \\ ✓\n";
    std::string paste;
    while (paste.size() < 3 * agent_files::longest_line_bytes) paste += filler;

    scratch.write("short.jsonl", conversation("paste", 1));
    const auto short_page = indexes.page(scratch / "short.jsonl", std::nullopt, 80);
    ASSERT_EQ(outline(short_page), "paste | Wrote a file, did not edit a file | Done");
    const auto& expected = short_page.items;
    // Eight blocks of long text in one result put the error flag far behind them. It must still be
    // found, or the edit would read as done.
    scratch.write("chat.jsonl", conversation(paste, 8));
    const auto items = indexes.page(path, std::nullopt, 80).items;
    ASSERT_EQ(items.size(), expected.size());
    // The first item differs by design, as its text is the paste itself. From there on the items
    // must be equal, with their ids and times, since both files number their messages alike.
    EXPECT_EQ(std::vector(items.begin() + 1, items.end()),
              std::vector(expected.begin() + 1, expected.end()));
    EXPECT_THAT(*items[1].detail, testing::ElementsAre("Wrote plan.txt", "Did not edit a.c"));

    // The mark at the end shows that the text was cut. What stands before it has to be an
    // unchanged start of the paste, with its escapes read and no character split.
    const auto cut = text::strip_suffix(items[0].text, "…");
    ASSERT_TRUE(cut);
    EXPECT_GT(cut->size(), 1000u);
    EXPECT_LT(cut->size(), agent_files::longest_line_bytes / 8);
    EXPECT_TRUE(paste.starts_with(*cut));
}

// Wherever the cut of a long text falls, inside an escape, a pair of them that writes one
// character, or a character of several bytes, the short copy still reads, and loses no character
// before the cut.
TEST_F(History, AShortCopyCutsALongTextBetweenCharacters) {
    // Escapes as Claude Code may write them, and what they read as.
    const std::string written = R"(\uD83D\uDE00\u00e9\"\\\n✓é)";
    const std::string read = "😀é\"\\\n✓é";
    // The copy keeps the first 32 KiB of a text.
    const size_t kept = 32 << 10;
    // The pattern is 29 bytes long as written, so the plain letters in front run from 31 bytes
    // short of the limit up to the limit itself. Each step moves the pattern by one byte, and so
    // the cut meets each place inside it once or more.
    for (size_t before = kept - written.size() - 2; before <= kept; ++before) {
        SCOPED_TRACE(before);
        std::string text(before, 'a');
        // Whole patterns are added until the line is too long to hold, so that the text itself
        // does not end in half an escape.
        for (; text.size() < agent_files::longest_line_bytes + kept; text += written) {
        }
        scratch.write("chat.jsonl",
                      ClaudeTranscript()
                          .message("user", fmt::format(R"([{{"type":"text","text":"{}"}}])", text))
                          .take());
        const auto items = indexes.page(path, std::nullopt, 80).items;
        ASSERT_EQ(items.size(), 1u);
        const auto cut = text::strip_suffix(items[0].text, "…");
        ASSERT_TRUE(cut);
        // What the text reads as, built at least one pattern longer than the cut, so that the
        // comparison below covers all of it.
        std::string whole(before, 'a');
        while (whole.size() < cut->size() + read.size()) whole += read;
        EXPECT_TRUE(whole.starts_with(*cut)) << cut->substr(before);
        // With the most letters in front, all 32768 fit exactly and must all be there. With fewer,
        // the cut may fall back to the start of a character but not into the letters.
        EXPECT_GE(cut->size(), before);
    }
}

// A message too long to hold is shown whatever else it holds, such as a number too long to copy.
TEST_F(History, AMessageTooLongToHoldIsShownWithALongNumber) {
    const std::string paste(2 * agent_files::longest_line_bytes, 'p');
    // The number has 301 digits and stands outside the message's text, where it must not cost the
    // message its place.
    chat.prompt("look").message(
        "assistant", fmt::format(R"([{{"type":"text","text":"{}"}}])", paste),
        fmt::format(R"(,"usage":{{"input_tokens":1{}}})", std::string(300, '0')));
    const auto history = shown();
    EXPECT_THAT(history, testing::StartsWith("look | ppp"));
    EXPECT_THAT(history, testing::EndsWith("p…"));
}

// A message is shown whole though it holds a number or a depth beyond what the JSON reader takes,
// as the structured result of a tool may; a line that is broken besides stays unread.
TEST_F(History, AMessageIsShownBeyondTheReadersLimits) {
    const auto nested = [](std::string_view inside) {
        return std::string(200, '[') + std::string(inside) + std::string(200, ']');
    };
    // Holds numbers, a string with escapes, words, an object and an empty object below 200 arrays,
    // so that whatever passes over the deep part must accept valid JSON of these kinds.
    const auto deep = nested(R"({"a":[1.5e3,-0,"\u00e9\n",true,null]},{})");
    // The expected outline tells whether the line with the result was read. If it was, its error
    // flag gives "Did not edit a file". If the line is broken, the flag goes unseen and the edit
    // counts as done, while "fix" and "Done" still show around it.
    const struct {
        std::string_view name;
        std::string result;
        std::string reply_members;
        std::string_view expected;
    } cases[] = {
        {"a big whole number", R"({"size":123456789012345678901234567890})", "",
         "fix | Did not edit a file | Done"},
        {"a big negative one", R"({"offset":-98765432109876543210,"n":-1})", "",
         "fix | Did not edit a file | Done"},
        {"a big one in a reply", "{}", R"(,"usage":{"input_tokens":18446744073709551616})",
         "fix | Did not edit a file | Done"},
        {"one past the range of a fraction",
         fmt::format(R"({{"size":1{}}})", std::string(400, '0')), "",
         "fix | Did not edit a file | Done"},
        {"a too deep array", fmt::format(R"({{"tree":{},"after":"kept"}})", deep), "",
         "fix | Did not edit a file | Done"},
        {"a far too deep array",
         fmt::format(R"({{"tree":{}{}}})", std::string(5000, '['), std::string(5000, ']')), "",
         "fix | Did not edit a file | Done"},
        {"a big number in a broken line", R"({"size":123456789012345678901234567890,"more":})", "",
         "fix | Edited a file | Done"},
        {"a too deep array in a broken line", fmt::format(R"({{"tree":{},"after":}})", deep), "",
         "fix | Edited a file | Done"},
        {"a too deep array broken inside", fmt::format(R"({{"tree":{}}})", nested("1,")), "",
         "fix | Edited a file | Done"},
        {"a too deep array with a wrong escape", fmt::format(R"({{"tree":{}}})", nested(R"("\q")")),
         "", "fix | Edited a file | Done"},
        {"a too deep array with a word misspelt", fmt::format(R"({{"tree":{}}})", nested("nul")),
         "", "fix | Edited a file | Done"},
    };
    for (const auto& [name, result, reply_members, expected] : cases) {
        SCOPED_TRACE(name);
        chat.prompt("fix")
            .call("e", "Edit", R"({"file_path":"/srv/app/a.c","old_string":"a","new_string":"b"})")
            .message("user",
                     R"([{"type":"tool_result","tool_use_id":"e","content":"no","is_error":true}])",
                     fmt::format(R"(,"toolUseResult":{})", result))
            .message("assistant", R"([{"type":"text","text":"Done"}])", reply_members);
        // The file is written anew for each case but the builder goes on, so from the second case
        // the first line hangs on a message that is no longer there. The history then simply
        // starts at "fix".
        scratch.write("chat.jsonl", chat.take());
        EXPECT_EQ(outline(indexes.page(path, std::nullopt, 80)), expected);
    }
}

// However many messages are too long to hold, their copies take bounded room: past a budget,
// further ones keep shorter texts, and every message is still shown.
TEST_F(History, ManyLongMessagesKeepShorterCopies) {
    // Eight such texts make a message of about 1 MiB, and eighty messages come to more than 80
    // MiB.
    const std::string paste(130 << 10, 'p');
    const auto blocks =
        text::join(std::vector(8, fmt::format(R"({{"type":"text","text":"{}"}})", paste)), ",");
    const int count = 80;
    for (int number = 0; number < count; ++number) {
        chat.message(number % 2 ? "assistant" : "user", fmt::format("[{}]", blocks));
    }
    scratch.write("chat.jsonl", chat.take());
    // Each copy keeps some of the texts of its message.
    const auto items = indexes.page(path, std::nullopt, 100 * count).items;
    ASSERT_GE(items.size(), size_t(count));
    // The first message still has close to the usual 32 KiB of its text. The last comes after the
    // budget is spent and keeps between 1000 and 4000 bytes, so it is shortened but not dropped.
    EXPECT_GT(items.front().text.size(), 30'000u);
    EXPECT_LT(items.back().text.size(), 4'000u);
    EXPECT_GT(items.back().text.size(), 1'000u);
}

TEST_F(History, KeepsOneTaskListForEachTurn) {
    // The call does not know its task's number. That comes from the words of the result, "#7", and
    // the later updates name the task by it.
    chat.prompt("go")
        .call("c1", "TaskCreate", R"({"subject":"a"})")
        .result("c1", "Task #7 created.");
    EXPECT_EQ(shown(), "go | Tasks[a:0]");
    // The list takes its id from the message with the result, here the third, and not from the
    // call.
    EXPECT_EQ(indexes.page(path, std::nullopt, 80).items[1].id, "tasks-u3");

    chat.reply("working").call("c2", "TaskCreate", "{}");
    // The call gives no subject here, so number and subject both come from the structured result.
    chat.result("c2", "", R"({"task":{"id":8,"subject":"b"}})");
    // A summary after compaction is written as a user message but does not begin a turn, so the
    // update after it still changes the list that stands before "working".
    chat.message("user", R"("summary")", R"(,"isCompactSummary":true)");
    chat.call("c3", "TaskUpdate", R"({"taskId":"7","subject":"A","status":"completed"})")
        .result("c3");
    EXPECT_EQ(shown(), "go | Tasks[A:2 b:0] | working | summary");

    // The number 7 and the string "7" name the same task. The call says nothing of a deletion;
    // only the result does.
    chat.prompt("more").call("c4", "TaskUpdate", R"({"taskId":7})");
    chat.result("c4", "", R"({"statusChange":{"to":"deleted"}})");
    // The new turn starts from the tasks of the last one and gets a list of its own, without the
    // deleted task. The list of the finished turn stays as it was.
    EXPECT_EQ(shown(), "go | Tasks[A:2 b:0] | working | summary | more | Tasks[b:0]");

    // The printed list replaces all that was known: "b" is gone, the task without a subject and
    // the stray line are skipped, and only "c" remains, in progress.
    chat.call("c5", "TaskList", "{}").result("c5", "#1 [in_progress] c\n#2 [pending] \nnoise");
    EXPECT_THAT(shown(), testing::EndsWith("more | Tasks[c:1]"));
    // With no tasks left, the turn's list disappears from the page instead of showing empty.
    chat.call("c6", "TaskList", "{}").result("c6", " No tasks found\n");
    EXPECT_THAT(shown(), testing::EndsWith("summary | more"));
}

TEST_F(History, IgnoresTaskCallsThatDidNotTakeEffect) {
    const auto todos = R"({"todos":[{"content":"a"}]})";
    chat.prompt("go").call("c1", "TodoWrite", todos).result("c1", "", R"({"success":false})");
    chat.call("c2", "TodoWrite", todos)
        .message("user", R"([{"type":"tool_result","tool_use_id":"c2","is_error":true}])");
    // The second result for "c2" comes after a failed one and must not bring the call back to
    // life. The update of task 9 names a task that was never created.
    chat.result("c2")
        .call("c3", "TaskUpdate", R"({"taskId":"9","status":"completed"})")
        .result("c3");
    // The result arrives only after the next prompt, too late for the call to take effect.
    chat.call("c4", "TodoWrite", todos).prompt("stop").result("c4");
    EXPECT_EQ(shown(), "go | stop");
}

TEST_F(History, TakesTaskResultsFromSideBranchesAndForgetsAbandonedOnes) {
    chat.prompt("go").call("c1", "TodoWrite", R"({"todos":[{"content":"a"}]})").result("c1");
    // The reply hangs on the call, which leaves the result on a side branch, yet the list needs
    // that result to count.
    chat.branch_from("u2").reply("done");
    EXPECT_EQ(shown(), "go | Tasks[a:0] | done");
    // Now the call itself is off the branch, so its list goes with it, although the index has
    // already shown it.
    chat.branch_from("u1").reply("retried");
    EXPECT_EQ(shown(), "go | retried");
}

TEST_F(History, HandsItsTaskListToASessionThatGoesOn) {
    chat.prompt("go")
        .call("c1", "TaskCreate", R"({"subject":"a"})")
        .result("c1", "Task #1 created");
    shown();
    // The tracker starts with task 1 as the file left it, so an update that arrives live can name
    // it by number alone.
    auto tracker = indexes.tracker(path);
    const auto message = test::must(json::parse(R"({"message":{"content":[{"type":"tool_use",
        "id":"c2","name":"TaskUpdate","input":{"taskId":"1","status":"in_progress"}}]}})"));
    tracker.collect_claude_todos(message);

    const json::Value block = json::Object{{"tool_use_id", "c2"}};
    const json::Value from_subagent = json::Object{{"parent_tool_use_id", "p"}};
    // A result that belongs to a sub-agent changes nothing, and must not use up the waiting call
    // either: the same block is applied right after, without the parent id.
    EXPECT_EQ(tracker.apply_claude_tool_result(from_subagent, block), std::nullopt);
    EXPECT_EQ(tracker.apply_claude_tool_result(json::Value(), block),
              (std::vector<AgentTask>{{"a", TaskStatus::InProgress}}));
}

TEST_F(History, FindsTheWordsBeforeACallWhileItWaits) {
    const auto words = [&] {
        scratch.append("chat.jsonl", chat.take());
        return words_before_waiting_call(path, "ExitPlanMode");
    };
    EXPECT_EQ(words(), std::nullopt) << "no file";
    chat.prompt("Plan it").reply("Older words.").call("a", "Read", "{}").result("a");
    // Words have been said, but without a waiting call there is no answer at all. That differs
    // from the empty answer below, where a call waits with no words to show.
    EXPECT_EQ(words(), std::nullopt) << "no call";

    // The latest run of words, across the calls after it, and within the turn alone.
    chat.reply("1. Fix it.").reply("2. Test it.").call("b", "Read", "{}").result("b");
    chat.call("plan", "ExitPlanMode", "{}");
    // The run ends at call "b" and goes back to the call before it, which leaves out "Older
    // words." of the same turn. Its two replies are joined by a blank line.
    EXPECT_EQ(words(), "1. Fix it.\n\n2. Test it.");
    chat.result("plan", "The user refused.")
        .prompt("Plan again")
        .call("again", "ExitPlanMode", "{}");
    // The turn before ended with a call and its result, not with words, so its older plan is not
    // brought back.
    EXPECT_EQ(words(), "");
    chat.result("again");
    EXPECT_EQ(words(), std::nullopt) << "the call has its result";

    // Words that ended the turn before, where this turn has none.
    chat.reply("Plan: 1. Fix it.").prompt("Go ahead").call("d", "Read", "{}").result("d");
    chat.call("approve", "ExitPlanMode", "{}");
    // Unlike above, the turn before ended with these words, so they serve for the call, also
    // across the read in between.
    EXPECT_EQ(words(), "Plan: 1. Fix it.");

    // Words and the call in one message, and a sub-agent's lines in between.
    chat.message("assistant", R"([{"type":"text","text":"Do it all."},)"
                              R"({"type":"tool_use","id":"c","name":"ExitPlanMode","input":{}}])")
        .message("assistant", R"([{"type":"text","text":"A helper's words."}])",
                 R"(,"isSidechain":true)");
    // The newest waiting call counts, though "approve" has no result either, and the helper's
    // later words are passed over.
    EXPECT_EQ(words(), "Do it all.");
}

TEST(UuidNumbers, KeepsEachNumberAsTheTableGrows) {
    UuidNumbers numbers;
    const auto uuid = [](int n) { return fmt::format("uuid-{}", n); };
    // Numbers are given from 0 in the order in which uuids are first seen. Asking again for uuid n
    // / 2 while the table grows shows that older entries keep theirs, and the size below that
    // asking twice adds none.
    for (int n = 0; n < 5000; ++n) {
        ASSERT_EQ(numbers.number_of(uuid(n)), n);
        ASSERT_EQ(numbers.number_of(uuid(n / 2)), n / 2);
    }
    EXPECT_EQ(numbers.size(), 5000);
    EXPECT_EQ(numbers.number_of(""), 5000);
    EXPECT_EQ(numbers.find(""), 5000);
    for (int n = 0; n < 5000; n += 7) EXPECT_EQ(numbers.find(uuid(n)), n);
    // Looking up an unknown uuid gives nothing and, unlike number_of, is not a way to add it.
    EXPECT_EQ(numbers.find("uuid-5000"), std::nullopt);
    EXPECT_EQ(numbers.find("uuid-1"), 1);
}

}  // namespace
}  // namespace pelko::claude_files
