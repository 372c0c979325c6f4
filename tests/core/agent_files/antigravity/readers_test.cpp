/*
 * Reads the files that the Antigravity editor keeps about its conversations: the table of
 * summaries, annotation texts, transcripts, and the step that waits for an answer. EditorFiles
 * writes them into a scratch home in the editor's own layout, and each test then calls the reader
 * on that home. Two rules run through the cases. A damaged row, line or field is skipped or
 * replaced while the rest is still read, but a source that cannot be read at all must not pass for
 * an empty one where the caller has to know the difference.
 */
#include "base/json/codec.h"
#include "core/agent_files/antigravity/annotations.h"
#include "core/agent_files/antigravity/conversations.h"
#include "core/agent_files/antigravity/history.h"
#include "core/agent_files/antigravity/pending_step.h"
#include "core/agent_files/antigravity/transcript.h"
#include "core/messages/chat_title.h"
#include "tests/support/antigravity/editor_files.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::antigravity_files {
namespace {

using namespace ::testing;
using test::must;
using test::proto_field;

const Timestamp noon = *parse_rfc3339("2025-03-04T12:00:00Z");

class AntigravityFiles : public Test {
protected:
    std::vector<std::string> listed(int64_t limit, Nesting nesting = Nesting::TopLevel) const {
        std::vector<std::string> ids;
        const auto conversations = read_antigravity_conversations(home.path(), limit, nesting);
        for (const auto& conversation : conversations.value()) ids.push_back(conversation.id);
        return ids;
    }

    // Stores the payload as the waiting step of conversation "a" and reads it back, so a test can
    // call it again and again with other payloads.
    PendingStepRead read_step(std::string_view payload, int64_t index = 12) const {
        editor.set_waiting_step("a", index, payload);
        return read_pending_antigravity_step(home.path(), "a");
    }

    test::Scratch home;
    // Declared after the home because members are built in order, and this one needs the path of
    // the home.
    test::EditorFiles editor{home.path()};
};

TEST_F(AntigravityFiles, ListsConversationsNewestFirstWithoutBadRows) {
    // The counter grows with each id, so "new" is one minute old and "old" is five.
    for (int age = 0; const char* id : {"new", "killed", "numeric", "agent", "old"}) {
        editor.put({.id = id, .modified = noon - ++age * 1min});
    }
    editor.put({.id = "sub", .modified = noon, .parent = "new"});
    // Each of the three rows in the middle is spoiled in one way: marked as killed, given a number
    // for a title, or given an agent's name. In "killed = conversation_id = 'killed'" the first
    // sign assigns and the second compares, so the other rows get 0. Their titles become NULL,
    // which does not keep a row off the list.
    editor.execute(
        "UPDATE conversation_summaries SET killed = conversation_id = 'killed', "
        "title = iif(conversation_id = 'numeric', 7, NULL), "
        "agent_name = iif(conversation_id = 'agent', 'reviewer', '')");

    EXPECT_THAT(listed(all_conversations), ElementsAre("new", "old"));
    EXPECT_THAT(listed(1), ElementsAre("new"));
    // "sub" is the newest row of all, yet it shows up only here, because it has a parent.
    EXPECT_THAT(listed(9, Nesting::SubConversations), ElementsAre("sub"));

    // A table without this column is still read, whereas a missing table or database is an error
    // and not an empty list.
    editor.execute("ALTER TABLE conversation_summaries DROP COLUMN not_fully_idle");
    EXPECT_THAT(listed(9), ElementsAre("new", "old"));
    editor.execute("DROP TABLE conversation_summaries");
    EXPECT_FALSE(read_antigravity_conversations(home.path(), 9));
    EXPECT_FALSE(read_antigravity_conversations(home / "nowhere", 9));
}

TEST_F(AntigravityFiles, ReadsAConversation) {
    editor.put({.id = "a",
                .title = "Tidy up",
                .running = true,
                .modified = noon,
                .last_input = noon - 1500ms,
                .workspaces = R"(["remote://x","file:///a/My%20Project"])",
                .not_fully_idle = true});
    editor.archive("a", noon - 2s);

    const auto found = find_antigravity_conversation(home.path(), "a").value();
    // The remote workspace gives no local folder, so the file address after it is used, with %20
    // decoded. Both still count towards several_folders.
    EXPECT_EQ(found.folder, "/a/My Project");
    EXPECT_TRUE(found.running && found.several_folders && found.not_fully_idle);
    EXPECT_EQ(found.last_modified, noon);
    // The archive time is 11:59:58 and the last input came at 11:59:58.5, yet the archiving counts
    // as the later of the two. A whole second earlier, at 11:59:57, it no longer does. An exact
    // comparison would fail the first of these.
    EXPECT_TRUE(found.archived_after_last_input());
    EXPECT_EQ(antigravity_last_user_input(home.path(), "a"), noon - 1500ms);

    editor.archive("a", noon - 3s);
    EXPECT_FALSE(find_antigravity_conversation(home.path(), "a")->archived_after_last_input());
}

TEST(AntigravityTimes, ComeInThreeForms) {
    EXPECT_EQ(parse_antigravity_time("2025-03-04 14:00:00.5+02:00"), noon + 500ms);
    EXPECT_EQ(parse_antigravity_time("2025-03-04T12:00:00Z"), noon);
    EXPECT_EQ(parse_antigravity_time("2025-03-04 12:00:00"), noon);
    // The first day of the year 1 stands for no time. A text with a T must name its offset, while
    // the form with a space is taken as UTC without one.
    for (const char* none :
         {"", "0001-01-01 00:00:00+00:00", "2025-03-04T12:00:00", "yesterday noon"}) {
        EXPECT_EQ(parse_antigravity_time(none), std::nullopt) << none;
    }
}

TEST(AntigravityAnnotations, AreReadTolerantly) {
    // The last readable archived at the top level wins, and with it false the time is dropped too.
    // Text within quotes, comments, lists or nested blocks does not count, nor does a value in
    // quotes such as "false". Nanos of 1000000000 are out of range and ignored, which leaves 7
    // seconds; seconds too large for a timestamp leave the state archived without a time. The last
    // case nests 100,000 deep, which a parser that recurses without a limit could not survive.
    const std::pair<std::string, agent_files::ArchiveState> cases[] = {
        {"archived: true", {true}},
        {"archived:1 archival_status_timestamp { seconds: 0 nanos: 5 }", {true, Timestamp(5ns)}},
        {"archival_status_timestamp:<x{seconds:9} seconds:+7,nanos:1000000000>;archived:1",
         {true, Timestamp(7s)}},
        {"archived:1 archival_status_timestamp{seconds:999999999999999}", {true}},
        {"\xff} title: 'a \\' archived:0' \"b\" archived : true # archived: 0", {true}},
        {"archived: 1 inner { list: [ \"}\" ] archived: 0 } archived: \"false\"", {true}},
        {"archived true", {}},
        {"archived: 1 archived: 0 archival_status_timestamp{seconds:1}", {}},
        {std::string(100'000, '{').insert(0, "deep "), {}},
    };
    for (const auto& [text, state] : cases)
        EXPECT_EQ(parse_annotation_text(text), state) << text.substr(0, 80);
}

TEST_F(AntigravityFiles, WidensTheWindowUntilItHoldsEnoughSteps) {
    std::string lines;
    for (int index = 0; index < 30; ++index) {
        lines +=
            fmt::format(R"({{"step_index":{},"content":"{}"}})", index, std::string(100'000, 'x'));
        // These two lines are no steps, as one has no index and the other a negative one, so a
        // reader that counted lines would stop too early.
        lines += "\r\n{\"type\":null}\n{\"step_index\":-1}\n";
    }
    // The last line has no line feed and must still be read.
    const Path file =
        home.write("transcript.jsonl", lines + "{\"step_index\":30,\"error\":\"\xff\"}");

    const auto steps = read_antigravity_steps(file, std::nullopt, 20);
    // With about 100 KB to a step, twenty of them take some 2 MB from the end of the file. The
    // indexes run from 0 to 30, so the last twenty are 11 to 30.
    ASSERT_EQ(steps.size(), 20);
    EXPECT_EQ(steps.front().step_index, 11);
    EXPECT_EQ(steps.back().error, "\uFFFD");
    // The bound is exclusive: before step 3 there are only 0, 1 and 2, fewer than the 20 asked
    // for.
    EXPECT_EQ(read_antigravity_steps(file, 3, 20).size(), 3);
    EXPECT_THAT(read_antigravity_steps(home / "none", std::nullopt, 20), IsEmpty());
}

TEST_F(AntigravityFiles, TellsHowATurnEnded) {
    editor.add_turn("a", "Go", "Done.");
    // A blank answer does not replace the one before it.
    editor.add_step("a", {{"type", "PLANNER_RESPONSE"}, {"content", " "}});
    EXPECT_EQ(read_turn_outcome(home.path(), "a").reply, "Done.");
    // An id with path parts in it is not followed to conversation "a".
    EXPECT_EQ(read_turn_outcome(home.path(), "b/../a").reply, std::nullopt);

    // New input opens a turn that has no reply yet. The search for the latest response looks back
    // past it and still finds the old one.
    editor.add_step("a", {{"type", "USER_INPUT"}});
    EXPECT_EQ(read_turn_outcome(home.path(), "a").reply, std::nullopt);
    EXPECT_EQ(latest_planner_response(home.path(), "a"), "Done.");

    editor.add_step("a", {{"status", "CANCELED"}});
    EXPECT_TRUE(read_turn_outcome(home.path(), "a").stopped);
}

TEST_F(AntigravityFiles, PagesThroughTheHistory) {
    editor.add_turn("a",
                    fmt::format("<USER_REQUEST> fix it{}</USER_REQUEST><ADDITIONAL_METADATA>x",
                                messages::report_instruction),
                    "First.");
    editor.add_step(
        "a", must(json::parse(R"({"type":"PLANNER_RESPONSE","content":"Looking.","tool_calls":[
        {"name":"view_file","args":{"AbsolutePath":"file:///src/main.cpp"}},
        {"name":"run_command","args":{"command":"make\ntest"}},
        {"name":"mcp_mcp_fetch_page"}, {"name":"browser_click"}]})"))
                 .ensure_object());
    editor.add_step("a", {{"status", "ERROR"}, {"error", "permission denied"}});

    const auto newest = antigravity_history_page(editor.transcript("a"), std::nullopt, 1);
    // The limit is 1, but the text and the calls of one response come as two items and are not
    // split between pages.
    ASSERT_EQ(newest.items.size(), 2);
    EXPECT_EQ(newest.items[0].text, "Looking.");
    // The one failed step answers the first call and leaves the other three as they were. Line
    // breaks in a command become spaces, the mcp_ prefix and the server's name are dropped, and
    // the underscores of other tools turn into spaces.
    EXPECT_THAT(newest.items[1].detail.value(),
                ElementsAre("Did not read main.cpp", "Ran make test", "Used fetch_page",
                            "Used browser click"));
    EXPECT_EQ(newest.before, "agy-2-0");

    // The cursor of one page is the bound of the next, and an empty cursor means that nothing
    // older is left.
    const auto oldest = antigravity_history_page(editor.transcript("a"), newest.before, SIZE_MAX);
    EXPECT_THAT(oldest.items, ElementsAre(Field(&ThreadItem::text, "fix it"),
                                          Field(&ThreadItem::text, "First.")));
    EXPECT_EQ(oldest.before, std::nullopt);
}

TEST_F(AntigravityFiles, ACallThatWasRefusedOrFailedSaysThatItDidNotHappen) {
    // Adds one planner response with the given calls. The steps added after it are matched to
    // those calls in order.
    const auto respond = [&](std::string_view calls) {
        editor.add_step("a", must(json::parse(fmt::format(
                                      R"({{"type":"PLANNER_RESPONSE","tool_calls":[{}]}})", calls)))
                                 .ensure_object());
    };
    const auto edit = [](std::string_view file) {
        return fmt::format(R"({{"name":"replace_file_content","args":{{"TargetFile":"/p/{}"}}}})",
                           file);
    };
    const auto step = [&](std::string_view status, std::string_view error = "") {
        json::Object done{{"type", "CODE_ACTION"}, {"status", status}};
        if (!error.empty()) done.set("error", error);
        editor.add_step("a", std::move(done));
    };
    editor.add_turn("a", "Fix it", "Looking.");
    respond(edit("notes.md"));
    step("ERROR", "permission denied");
    // Three calls and three outcomes: the exit status belongs to make, DONE to a.c and the missing
    // content to b.c. A command that failed may still have done something, so it stays "Ran make"
    // and the failure gets a line of its own after the calls.
    respond(R"({"name":"run_command","args":{"CommandLine":"make"}},)" + edit("a.c") + "," +
            edit("b.c"));
    step("ERROR", "exit status 2");
    step("DONE");
    step("ERROR", "target content not found");
    // Two refusals follow a single call here. The call keeps its line and both refusals are listed
    // by themselves.
    respond(R"({"name":"list_dir","args":{"DirectoryPath":"/p"}})");
    step("ERROR", "permission denied");
    step("ERROR", "permission denied");

    const auto page = antigravity_history_page(editor.transcript("a"), std::nullopt, 10);
    ASSERT_EQ(page.items.size(), 3);
    EXPECT_THAT(page.items[2].detail.value(),
                ElementsAre("Did not edit notes.md", "Ran make", "Edited a.c", "Did not edit b.c",
                            "A step failed", "Listed p", "Not allowed", "Not allowed"))
        << "a command may have run, and a step with no call of its own stands alone";
}

TEST_F(AntigravityFiles, DecodesTheWaitingStep) {
    const auto permission = must(read_step(test::permission_step("command", "ls"))).value();
    EXPECT_EQ(permission.trajectory_id, "trajectory-a");
    EXPECT_EQ(permission.step_index, 12);
    EXPECT_EQ(std::get<PendingPermission>(permission.kind), (PendingPermission{"command", "ls"}));

    // The option's bytes, 0x0b, open a protobuf group that never ends, so this question cannot be
    // read. It comes out as an empty question and is not dropped, because leaving it out would
    // shift the places of those after it.
    const auto broken_option = proto_field(1, proto_field(2, "\x0b") + proto_field(3, 2));
    const auto questions = must(read_step(
        test::waiting_step(proto_field(22, test::question_entry("Which?", {"A"}) + broken_option),
                           "ask", R"({"questions":[{"is_multi_select":true},{},{}]})")));
    // The text and options come from the entries, and whether several may be chosen from the JSON
    // arguments at the same place in the list. The third object there has no entry and adds no
    // question.
    EXPECT_EQ(std::get<PendingQuestions>(questions->kind),
              (PendingQuestions{{"Which?", {{"id-A", "A"}}, true}, {}}));

    // An interaction of an unknown kind is reported by its field number, and arguments that are
    // not JSON do not make the read fail.
    const auto other = must(read_step(test::waiting_step(proto_field(30, 1), "tool", "{not json")));
    EXPECT_EQ(std::get<OtherInteraction>(other->kind).field_number, 30);
    EXPECT_EQ(must(read_step("")), std::nullopt);
}

TEST_F(AntigravityFiles, AnUnreadableStepIsNotTheSameAsNone) {
    const auto good = test::permission_step("command", "ls");
    // The damaged payloads include one with an unfinished group at its end, one without its last
    // byte, and one with eleven continuation bytes, where a varint may have ten at most. Each must
    // fail as a whole, even though a complete request comes before the damage.
    for (const auto& payload : {proto_field(4, 9), proto_field(4, 3) + good, good + "\x0b",
                                good.substr(0, good.size() - 1), good + std::string(11, '\x80')}) {
        EXPECT_FALSE(read_step(payload));
    }
    EXPECT_FALSE(read_step(good, -1));
    EXPECT_FALSE(read_pending_antigravity_step(home.path(), "unknown"));
}

}  // namespace
}  // namespace pelko::antigravity_files
