#include "core/agent_files/codex/rollout_records.h"

#include <ranges>

#include "base/files.h"
#include "base/text.h"
#include "core/agent_files/codex/command_text.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "tests/core/agent_files/codex/fixtures.h"

namespace pelko::codex_files {
namespace {

using messages::WordsShown;

std::vector<std::string> history(const std::string& rollout) {
    return shown(rollout_read_events(rollout));
}

TEST(RolloutRecords, NumbersItemsByTheLinesThatAreJson) {
    const auto items =
        rollout_read_events(meta("a", "codex-tui") + "not json\n" + user("  Hi ") +
                            user("<environment_context>") + user(" ") + agent("Hello"));
    EXPECT_THAT(shown(items), ElementsAre("user: Hi", "agent: Hello"));
    EXPECT_EQ(items.at(0).id, "cx-1");
    EXPECT_EQ(items.at(1).id, "cx-4");
    EXPECT_EQ(items.at(1).at, "2025-01-02T03:04:05.000Z");
}

// Codex writes a record's own members first, its type among them, and then its payload, which
// begins with its type. Those are read without parsing the line; a line that begins otherwise has
// no head, and is left to parsing.
TEST(RolloutRecords, ReadsTheTypesAtTheHeadOfCodexsLines) {
    // The real Codex numbers its records.
    json::Parser parser;
    const auto real = files::read(Path(PELKO_TAKEN_NOTES)).value();
    for (const auto line : text::lines(real) | std::views::take(2)) {
        const auto record = parser.parse(line);
        const auto head = record_head(line);
        ASSERT_TRUE(head) << line;
        EXPECT_EQ(head->type, record["type"].as_string());
        EXPECT_EQ(head->payload_type, record["payload"]["type"].as_string());
    }
    // The head names parts of its line, which must outlive it.
    const auto line = agent("Hello");
    const auto head = record_head(line);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->type, "event_msg");
    EXPECT_EQ(head->payload_type, "agent_message");

    for (const std::string_view line : {
             R"({"timestamp":"t","payload":{"type":"user_message"},"type":"event_msg"})",
             R"({"timestamp":"t","type":"event\u005fmsg","payload":{"type":"user_message"}})",
             R"({"timestamp":"t","type":"event_msg","payload":{"type":"user\"message"}})",
             R"({"timestamp":"t","type":"turn_context","payload":{"cwd":"/srv","type":"x"}})",
             R"({"timestamp":"t","meta":{"n":1},"type":"event_msg","payload":{"type":"x"}})",
             R"({"timestamp": "t", "type": "event_msg", "payload": {"type": "x"}})",
             R"({"timestamp":"t","type":"event_msg")",
             "not json",
         }) {
        EXPECT_FALSE(record_head(line)) << line;
    }
}

// A reader of the user's words alone passes most records over unparsed, and gives the items of
// theirs that reading every record gives: messages in either style, notes written with an allow,
// and answers to either kind of question, as the start of a turn and completed items change them.
TEST(RolloutRecords, AReaderOfTheUsersItemsGivesWhatReadingEveryRecordGivesThem) {
    const auto at = "2025-01-02T03:04:06.000Z";
    const auto blocking = call("request_user_input", "c2",
                               R"({"questions":[{"id":"a","question":"Size?","options":["S"]}]})");
    const auto answers = call_output("c2", R"({"answers":{"a":{"answers":["S"]}}})");
    const auto older =
        user("Build") + agent("On it") + command("make") + plan("Look") +
        hook_context("The user allowed this from Pelko and said: Only in the build folder") +
        question_answered(at) + asked("k", R"([{"title":"Ship?","options":["Yes","No"]}])") +
        user(answer("k", 0, "Ship?", "Yes")) + blocking + turn_event("task_started") + answers +
        blocking + answers + test::rollout::history("user", "Typed", at) +
        R"({"timestamp":"2025-01-02T03:04:07.000Z","ordinal":9,"type":"event_msg",)"
        R"("payload":{"type":"user_message","message":"Numbered"}})"
        "\n"
        R"({"payload":{"type":"user_message","message":"Reordered"},"type":"event_msg",)"
        R"("timestamp":"2025-01-02T03:04:08.000Z"})"
        "\n";
    const auto newer = completed({{"type", "UserMessage"}, {"id", "u1"}, {"content", "Later"}}) +
                       user("Later") + agent("Done");
    for (const auto& [rollout, users_items] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {older,
              {"user: Build",
               "user: The user allowed this from Pelko and said: Only in the build folder",
               "user: Red", "user: Yes", "user: S", "user: Numbered", "user: Reordered"}},
             {older + newer, {"user: Red", "user: Yes", "user: S", "user: Later"}},
         }) {
        RolloutEvents every(TaggedMessages::Kept);
        RolloutEvents users(TaggedMessages::Kept, KeptItems::Users);
        for (const auto line : text::lines(rollout)) {
            every.add(line);
            users.add(line);
        }
        auto expected = every.take();
        std::erase_if(expected,
                      [](const ThreadItem& item) { return item.role != ThreadRole::User; });
        const auto given = users.take();
        EXPECT_THAT(shown(given), testing::ElementsAreArray(users_items));
        EXPECT_EQ(shown(given), shown(expected));
        EXPECT_TRUE(given == expected);
    }
}

TEST(RolloutRecords, CompletedItemsSupersedeOlderEventsButNotPlans) {
    const json::Array parts{json::Object{{"text", "One"}}, 7, json::Object{{"text", "Two"}}};
    const auto items = rollout_read_events(
        user("old") + plan("Look") +
        completed({{"type", "UserMessage"}, {"id", "u1"}, {"content", parts}}) + agent("old") +
        completed({{"type", "FileChange"}}) + completed({{"type", "Reasoning"}}) +
        completed({{"type", "CommandExecution"},
                   {"command", "ignored"},
                   {"parsed_cmd", json::parse(R"([{"cmd":"git  status"}])").value()}}) +
        completed({{"type", "AgentMessage"}, {"content", "Done"}}));
    EXPECT_THAT(shown(items),
                ElementsAre("activity: Tasks [Look]", "user: One\nTwo", "activity: Edited files",
                            "activity: Ran git status", "agent: Done"));
    EXPECT_EQ(items.at(1).id, "cx-u1");
}

TEST(RolloutRecords, WhatWasDeclinedDidNotHappen) {
    const auto ended = [](std::string_view command, std::string_view status, json::Value code) {
        json::Object item{{"type", "CommandExecution"}, {"command", command}, {"status", status}};
        if (!code.is_null()) item.set("exit_code", std::move(code));
        return completed(std::move(item));
    };
    EXPECT_THAT(history(ended("touch a", "completed", 0) + ended("touch b", "declined", nullptr) +
                        ended("false", "failed", 1) + ended("nope", "failed", nullptr)),
                ElementsAre("activity: Ran touch a", "activity: Did not run touch b",
                            "activity: Ran false", "activity: Did not run nope"));

    const auto patched = [](std::string_view type, std::string_view status) {
        return completed({{"type", type}, {"status", status}});
    };
    EXPECT_THAT(history(patched("FileChange", "completed") + patched("FileChange", "declined") +
                        patched("PatchApply", "failed")),
                ElementsAre("activity: Edited files", "activity: Did not edit files",
                            "activity: Did not edit files"));
}

TEST(RolloutRecords, AFileChangeNamesWhatBecameOfEachFile) {
    struct Case {
        FileChange change;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> files{"notes.txt", "sub/second", "third"};
    const Case cases[] = {
        {{"completed", files, ""}, {"Edited notes.txt", "Edited second", "Edited third"}},
        {{"declined", files, ""},
         {"Did not edit notes.txt", "Did not edit second", "Did not edit third"}},
        {{"failed", files, "Failed to write file /p/sub/second\n"},
         {"Edited notes.txt", "Did not edit second", "Did not edit third"}},
        // Another file of the same name is not the one that failed.
        {{"failed", files, "Failed to write file /p/other/second"},
         {"May have edited notes.txt", "May have edited second", "May have edited third"}},
        // Codex may have tried the patch before, as far as this file or further.
        {{"failed", {"notes.txt"}, "Failed to find expected lines in /p/notes.txt"},
         {"May have edited notes.txt"}},
        {{"failed", {}, "Failed to write file /p/a"}, {"Did not edit files"}},
        // Without the patch's order, only the file that failed is known.
        {{"failed", {"third", "notes.txt"}, "Failed to write file /p/notes.txt", false},
         {"May have edited third", "Did not edit notes.txt"}},
        {{"completed", {}, ""}, {"Edited files"}},
    };
    for (const auto& [change, lines] : cases) {
        EXPECT_EQ(file_change_lines(change), lines) << change.status << " " << change.error;
    }
}

TEST(RolloutRecords, APatchReadsInTheOrderOfItsTextAndAsFarAsItWent) {
    const auto patch = R"(*** Begin Patch\n*** Update File: notes.txt\n@@\n-old\n+new\n)"
                       R"(*** Add File: sub/second\n+x\n*** End Patch)";
    const auto sent = [&](std::string_view id) {
        return call("exec_command", id,
                    fmt::format(R"({{"cmd":"apply_patch <<'EOF'\n{}\nEOF"}})", patch));
    };
    // Codex lists the changes of an item in an order of its own.
    const auto changes = json::parse(R"({"/p/sub/second":{"type":"add","content":"x\n"},
        "/p/notes.txt":{"type":"update","unified_diff":"-old\n+new\n"}})")
                             .value();
    const auto change = [&](std::string_view id, std::string_view status, std::string_view error) {
        return completed({{"type", "FileChange"},
                          {"id", id},
                          {"changes", changes},
                          {"status", status},
                          {"stderr", error}});
    };
    const auto items = rollout_read_events(
        sent("a") + change("a", "failed", "Failed to write file /p/sub/second\n") +
        call_output("a", "Exit code: 1") + sent("b") + change("b", "declined", "") +
        call_output("b", "patch rejected by user") +
        change("c", "failed", "Failed to write file /p/sub/second"));
    EXPECT_THAT(shown(items), ElementsAre("activity: Edited a file, did not edit a file",
                                          "activity: Did not edit 2 files",
                                          "activity: Did not edit a file, may have edited a file"));
    EXPECT_EQ(items.at(0).id, "cx-a");
    EXPECT_THAT(*items.at(2).detail,
                ElementsAre("Did not edit second", "May have edited notes.txt"));
    EXPECT_EQ(items.at(0).detail,
              (std::vector<std::string>{"Edited notes.txt", "Did not edit second"}));
}

TEST(RolloutRecords, APatchThatCodexRefusedBeforeTouchingAFileDidNotHappen) {
    const auto patch =
        R"(*** Begin Patch\n*** Update File: missing.txt\n@@\n-a\n+b\n*** End Patch)";
    const auto custom =
        record("response_item", {{"type", "custom_tool_call"},
                                 {"name", "apply_patch"},
                                 {"call_id", "c"},
                                 {"input", json::parse(fmt::format(R"("{}")", patch)).value()}});
    const auto custom_output = record(
        "response_item", {{"type", "custom_tool_call_output"},
                          {"call_id", "c"},
                          {"output", "apply_patch verification failed: Failed to read file"}});
    EXPECT_THAT(
        history(call("apply_patch", "a", fmt::format(R"({{"input":"{}"}})", patch)) +
                call_output("a",
                            "apply_patch verification failed: Failed to read file to update "
                            "/p/missing.txt: No such file or directory (os error 2)") +
                call("shell", "b",
                     fmt::format(R"({{"command":["bash","-lc","apply_patch '{}'"]}})", patch)) +
                call_output("b", "patch rejected: writing is blocked by read-only sandbox") +
                custom + custom_output +
                // A patch that Codex ran tells of itself in its file change, and a command without
                // a patch tells nothing of files.
                call("exec_command", "d", fmt::format(R"({{"cmd":"apply_patch '{}'"}})", patch)) +
                call_output("d", "Exit code: 0") +
                call("exec_command", "e", R"({"cmd":"echo patch rejected"})") +
                call_output("e", "patch rejected")),
        ElementsAre("activity: Did not edit missing.txt", "activity: Did not edit missing.txt",
                    "activity: Did not edit missing.txt"));
}

// What the user wrote with an allow reaches Codex as the context of the call's result: the thread
// shows it as theirs, and the history shows that Codex took it. Other context is Codex's own.
TEST(RolloutRecords, ANoteWrittenWithAnAllowIsTheUsers) {
    const auto allowed = test::rollout::hook_context(
        "The user allowed this from Pelko and said: Only in the build folder");
    const auto other = test::rollout::hook_context("The user answered via Pelko.\nYes");
    EXPECT_THAT(history(user("Build") + allowed + other),
                ElementsAre("user: Build",
                            "user: The user allowed this from Pelko and said: Only in the build "
                            "folder"));
    json::Parser parser;
    EXPECT_TRUE(call_output_holds(parser.parse_within_limits(allowed), "Only in the build",
                                  WordsShown::Whole));
    EXPECT_FALSE(call_output_holds(parser.parse_within_limits(user("Only in the build")),
                                   "Only in the build", WordsShown::Whole));
    // The user's answers are theirs too; Codex's own instructions are not.
    EXPECT_TRUE(call_output_holds(parser.parse_within_limits(other), "Yes", WordsShown::Whole));
    const auto instructions = test::rollout::hook_context(
        "<skills_instructions>\n## Skills\nA skill is a set of local instructions to follow that "
        "is stored in a `SKILL.md` file.");
    EXPECT_FALSE(call_output_holds(parser.parse_within_limits(instructions), "a set of local",
                                   WordsShown::Whole));
    EXPECT_FALSE(
        call_output_holds(parser.parse_within_limits(other), "answered", WordsShown::Whole));
}

// What the real Codex wrote of notes with quotes, backslashes, line breaks, tabs, letters beyond
// ASCII, emoji and characters that it escapes: the message of a refused command stands quoted
// twice in the result of its call, that of a refused patch is its whole result, and a hook's
// refusal and context stand as they were.
TEST(RolloutRecords, TheResultOfACallHoldsANoteHoweverCodexQuotedIt) {
    const auto fixture = files::read(Path(PELKO_TAKEN_NOTES)).value();
    const auto lines = text::lines(fixture);
    const std::string_view plain_note =
        "Say \"no\" to C:\\temp\\new\nthen\ta tab, naïve café 日本語 🙂 done.";
    const std::pair<size_t, std::string_view> cases[] = {
        {0, plain_note},
        {1,
         "It's e\u0301 (e+acute) \u2764\uFE0F heart, zwj \U0001F469\u200D\U0001F4BB, "
         "zwsp[\u200B] cr[\r] esc[\x1b] bell[\a] del[\x7f] nbsp[\u00A0] bom[\uFEFF] "
         "rtl[\u200F] end."},
        {2, plain_note},
        {3, plain_note},
        {4, "Write \"hello\" to C:\\temp\\out\nand stop there."},
    };
    json::Parser parser;
    for (const auto& [line, note] : cases) {
        const auto record = parser.parse_within_limits(lines.at(line));
        EXPECT_TRUE(call_output_holds(record, note, WordsShown::Whole)) << "line " << line;
        // Its start, as the words are looked for, and not a note that differs in a character.
        EXPECT_TRUE(call_output_holds(record, text::first_chars(note, 12), WordsShown::Start))
            << "line " << line;
        auto other = std::string(note);
        other.back() = '!';
        EXPECT_FALSE(call_output_holds(record, other, WordsShown::Whole)) << "line " << line;
    }
}

// Codex's error of a refused command holds the message twice quoted, the result of a refused patch
// is the message, and the user's words count only as the whole message or after Pelko's opening to
// them, as a hook's refusal does: a text found at another depth of the quoting, among Pelko's own
// words, or in what a command printed, is not what they wrote.
TEST(RolloutRecords, OnlyTheMessageOfARefusalGivesTheUsersWords) {
    const auto refused = [](std::string_view twice_quoted) {
        return fmt::format(
            R"x(exec_command failed: CreateProcess {{ message: "Rejected(\"{}\")" }})x",
            twice_quoted);
    };
    const auto break_between = refused(R"(a\\nb)");
    const auto backslash_n_between = refused(R"(a\\\\nb)");
    const auto paused = refused(
        R"(The user paused this step from Pelko and said: Use make\\n\\nTake that into account, )"
        R"(then carry on with the task.)");
    const auto stopped =
        refused("The user stopped you from Pelko. Stop here and wait for their next message.");
    const std::string printed = R"(Exit code: 0
Output:
{"say": "Write \"hello\" now"}
no such file)";
    // As the real Codex gives what a command printed: after a heading of its own.
    const std::string ran =
        "Chunk ID: 72b2d1\nWall time: 0.0000 seconds\nProcess exited with code 0\nOriginal "
        "token count: 2\nOutput:\nUse make";
    const std::string blocked =
        "Command blocked by PreToolUse hook: The user stopped you from Pelko. Stop here and wait "
        "for their next message.";
    const struct {
        std::string output;
        std::string_view words;
        bool gives;
    } cases[] = {
        {break_between, "a\nb", true},
        {break_between, R"(a\nb)", false},
        {backslash_n_between, R"(a\nb)", true},
        {backslash_n_between, "a\nb", false},
        {refused("Use make"), "Use make", true},
        // The refusal of a longer note, earlier in the turn, is not that of this one.
        {refused("Use make, then run the tests"), "Use make", false},
        {paused, "Use make", true},
        {paused, "carry on", false},
        {stopped, "Stop here", false},
        // The message of another refusal, which says more than these words.
        {refused("Use make install"), "Use make", false},
        {printed, R"(Write "hello" now)", false},
        {printed, "no such file", false},
        {ran, "Use make", false},
        {"Use make", "Use make", true},
        {" Use make\n", "Use make", true},
        // What a tool gave back as its whole result is no refusal for merely beginning with them.
        {"Success. Updated the following files:\nM notes.txt", "Success", false},
        {"Done.", "Done", false},
        {"ok, 3 rows", "ok", false},
        {blocked, "Stop here", false},
    };
    json::Parser parser;
    for (const auto& [output, words, gives] : cases) {
        const auto record = parser.parse_within_limits(test::rollout::call_output("c", output));
        EXPECT_EQ(call_output_holds(record, words, WordsShown::Whole), gives)
            << output << " / " << words;
    }
}

TEST(RolloutRecords, OnlyAShellIsUnwrapped) {
    const std::pair<json::Array, std::string> cases[] = {
        {{"/bin/bash", "-lc", "git status"}, "git status"},
        {{"rm", "--recursive", "build"}, "rm --recursive build"},
        {{"gcc", "-c", "main.c"}, "gcc -c main.c"},
        {{"bash", "--norc", "setup.sh"}, "bash --norc setup.sh"},
        {{"sh", "-x", "run"}, "sh -x run"},
        {{"ls", "-la"}, "ls -la"},
    };
    for (const auto& [words, expected] : cases) {
        EXPECT_THAT(history(command(words)), ElementsAre("activity: Ran " + expected));
    }
}

TEST(CommandText, UnquotesTheScriptOfAShellLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(/bin/zsh -lc 'echo '\''hi'\''')", "echo 'hi'"},
        {R"(/usr/bin/bash -lc "touch 'a b' \"\$x\" \n")", R"(touch 'a b' "$x" \n)"},
        {"bash -lc ls", "ls"},
        {"bash -lc 'echo' 'rm x'", "'echo' 'rm x'"},
        {"bash -lc 'unclosed", "'unclosed"},
        {"python -c 'print(1)'", "python -c 'print(1)'"},
    };
    for (const auto& [line, script] : cases) EXPECT_EQ(command_from_line(line), script);
}

TEST(RolloutRecords, PairsABlockingQuestionWithItsAnswersOnce) {
    const auto ask = [](std::string_view secret) {
        return call("request_user_input", "c1",
                    fmt::format(R"({{"questions":[{{"id":"a","question":"Colour?","options":)"
                                R"(["Red",{{"label":"Blue"}},{{}}]}},)"
                                R"({{"id":"b","question":"Sizes?","isSecret":{}}}]}})",
                                secret));
    };
    const auto answers =
        call_output("c1", R"({"answers":{"b":{"answers":["S","M"]},"a":{"answers":["Red"]}}})");

    EXPECT_THAT(history(ask("false") + answers + answers),
                ElementsAre("agent: Colour?\n- Red\n- Blue\n\nSizes?", "user: Red\nS\nM"));
    EXPECT_THAT(history(ask("true") + answers), IsEmpty());
    EXPECT_THAT(history(ask("\"no\"") + answers), IsEmpty());
    EXPECT_EQ(history(ask("false") + turn_event("task_started") + answers).size(), 1u);
}

TEST(RolloutRecords, PairsAnAsynchronousQuestionWithTheReplyThatRepeatsIt) {
    const auto form = asked("k", R"([{"title":"Ship?","options":["Yes","No"]},{"title":"When?"}])");
    const auto reply = answer("k", 0, "Ship?", "Yes");
    const std::string question = "agent: Ship?\n- Yes\n- No\n\nWhen?";
    const std::string ide_header = "# Context from my IDE setup:\n…\n";

    EXPECT_THAT(history(form + form + user(reply) + user(reply)),
                ElementsAre(question, "user: Yes"));
    EXPECT_THAT(history(form + user(ide_header + "## My request for Codex:\n" + reply)),
                ElementsAre(question, "user: Yes"));
    EXPECT_THAT(
        history(form + user(answer("k", 0, "Ship!", "Yes")) +
                user(answer("k", -1, "Ship?", "Yes")) + user(answer("k", 0.5, "Ship?", "Yes"))),
        ElementsAre(question));
    EXPECT_THAT(history(asked("k", R"([{"title":"Ship?","options":[]}])")), IsEmpty());
}

// The user's answers to Codex's questions, a blocking one's and a form's, are no prompts typed in
// Codex: the newest message that the user wrote is the prompt before them. They are the user's
// last words to the thread all the same.
TEST(RolloutRecords, TheLastUserMessageIsAPromptNotAnAnswerToAQuestion) {
    const test::Scratch scratch;
    const auto later = "2025-01-02T03:04:09.000Z";
    const auto form = asked("k", R"([{"title":"Ship?","options":["Yes","No"]}])");
    const auto rollout =
        scratch.write("rollout.jsonl", meta("t", "codex_exec", "exec") + user("Make a file") +
                                           question_answered(later) + form +
                                           user(answer("k", 0, "Ship?", "Yes"), later));

    const auto last = rollout_last_user_message(rollout);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "Make a file");
    EXPECT_EQ(last->at, parse_rfc3339("2025-01-02T03:04:05.000Z"));
    EXPECT_EQ(rollout_last_user_time(rollout), parse_rfc3339(later));
}

}  // namespace
}  // namespace pelko::codex_files
