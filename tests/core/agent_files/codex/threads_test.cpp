/*
 * Checks how Codex threads are read from a home folder: out of the SQLite database state_5.sqlite
 * or, when that is unusable, out of session_index.jsonl and the rollout files. The fixture gives a
 * test its own home, which the test fills with a database, an index or rollouts before it queries
 * them. Further tests work on single rollouts, plain or compressed, and ask whether a turn is
 * running, what the first line tells and what the last reply was. The RolloutLines tests go one
 * level lower, to the readers that hand over lines and must report damaged data as a failure.
 */
#include "core/agent_files/codex/threads.h"

#include <sqlite3.h>

#include "core/agent_files/codex/rollout_files.h"
#include "core/messages/chat_title.h"
#include "tests/core/agent_files/codex/fixtures.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::codex_files {
namespace {

class CodexThreads : public testing::Test {
protected:
    // Each row gives eight values in the order of the insert's column list; source stays null and
    // the other columns take their defaults. The default first_user_message holds two spaces, so a
    // title taken from it shows whether whitespace is collapsed. A second call in the same test
    // would fail, because the table exists by then.
    void create_database(std::string_view rows) {
        sqlite3* database = nullptr;
        sqlite3_open((home / "state_5.sqlite").c_str(), &database);
        const auto sql = fmt::format(
            "create table threads (id, name, title, thread_source, archived, archived_at, "
            "updated_at_ms, rollout_path, updated_at default 1, cwd default '/srv/shop', "
            "originator default 'codex_exec', source, first_user_message default 'first  words');"
            "insert into threads (id, name, title, thread_source, archived, archived_at, "
            "updated_at_ms, rollout_path) values {};",
            rows);
        // Runs both statements. EXPECT, unlike ASSERT, goes on after a failure, so the connection
        // is closed either way.
        EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(database);
    }

    // The time in the name is fixed, so within a folder only the id tells two rollouts apart, and
    // writing again for the same folder and id goes to the same path.
    Path write_rollout(std::string_view folder, std::string_view id, std::string_view text) {
        return scratch.write(
            home / folder / fmt::format("rollout-2025-01-02T03-04-05-{}.jsonl", id), text);
    }

    // Keeps the order of the result, so one comparison checks selection, sorting and titles
    // together.
    std::vector<std::string> listed(ThreadList list, size_t limit = all_threads) {
        std::vector<std::string> lines;
        for (const auto& thread : read_codex_threads(home, limit, list)) {
            lines.push_back(thread.id + ": " + thread.title);
        }
        return lines;
    }

    // Must stay declared before home, which is initialised from it: members are built in the order
    // of their declaration.
    test::Scratch scratch;
    // Characters that would mean something in a URI.
    const Path home = scratch.make_folder("codex?mode=rw#%41");
};

TEST_F(CodexThreads, ListsFromTheDatabase) {
    // Only the compressed file exists, while the row of 'new' names gone.jsonl. The path read back
    // must be the one that is really there.
    const auto packed = scratch.write("gone.jsonl.zst", "");
    // A blank name gives way to the title, from which the report instruction is cut ('old'); with
    // neither, the first user message serves ('filed', 'child'). 'child' is not marked archived
    // but is listed with the archive as a subagent, and 'own', with the source memory, is in
    // neither list.
    create_database(
        fmt::format("('old', ' ', 'Fix it{}', null, 0, null, null, ''),"
                    "('new', 'Named', 'x', 'user', 0, null, 1741064767089, '{}'),"
                    "('filed', null, '', null, 1, null, 5000, ''),"
                    "('child', null, '', 'subagent', 0, null, 6000, ''),"
                    "('own', null, 'x', 'memory', 0, null, 7000, '')",
                    messages::report_instruction, scratch / "gone.jsonl"));
    // Newest first: 'old' has no updated_at_ms and comes after 'new', and in the archive 6000
    // comes before 5000.
    EXPECT_THAT(listed(ThreadList::Live), ElementsAre("new: Named", "old: Fix it"));
    EXPECT_THAT(listed(ThreadList::Archive),
                ElementsAre("child: first words", "filed: first words"));

    const auto newest = read_codex_threads(home, 1, ThreadList::Live);
    ASSERT_EQ(newest.size(), 1u);
    // 1741064767089 ms is 1741064767 s, which is 05:06:07 on 4 March 2025, and 89 ms that must
    // survive as .089.
    EXPECT_EQ(newest[0].updated_at, "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(newest[0].rollout_path, packed);
    EXPECT_EQ(newest[0].kind, ThreadKind::Exec);

    EXPECT_TRUE(codex_thread_hidden(home, "own", std::nullopt));
    EXPECT_FALSE(codex_thread_hidden(home, "old", std::nullopt));
}

TEST_F(CodexThreads, AnArchiveTimeBeyondTheDatesThatAreHeldIsNoTime) {
    // The outer two values are the ends of the 64-bit range, give or take one. Counted in seconds
    // they lie far outside any calendar date, and scaling them to a finer unit would overflow.
    create_database(
        "('now', null, '', null, 1, 1735819200, null, ''),"
        "('far', null, '', null, 1, 9223372036854775807, null, ''),"
        "('past', null, '', null, 1, -9223372036854775807, null, '')");
    EXPECT_EQ(codex_archive_state(home, "now").at, parse_rfc3339("2025-01-02T12:00:00Z"));
    for (const auto* id : {"far", "past"}) {
        const auto state = codex_archive_state(home, id);
        // The flag and the time are judged apart: a time that cannot be held must not make the
        // thread look live.
        EXPECT_TRUE(state.archived) << id;
        EXPECT_EQ(state.at, std::nullopt) << id;
    }
}

TEST_F(CodexThreads, FallsBackToTheIndexAndTheRollouts) {
    // The database file exists but cannot be read as one, which is what sends the reader to the
    // index and the rollouts.
    scratch.write(home / "state_5.sqlite", "not a database, whatever its name says");
    // 'a' occurs twice and its later name counts. 'b' has no name, so its title must come from its
    // rollout. 'silent' has neither a name nor a user message, and 'lost' has no rollout, so both
    // stay out of the lists.
    scratch.write(home / "session_index.jsonl",
                  R"({"id":"a","thread_name":"Stale","updated_at":"1"}
{"id":"a","thread_name":"Renamed","updated_at":"2"}
{"id":"b","updated_at":"3"}
{"id":"silent","updated_at":"4"}
{"id":"child","updated_at":"5"}
{"id":"lost","thread_name":"No rollout","updated_at":"6"})");
    const auto spawn = json::parse(R"({"subagent":{"thread_spawn":{"parent_thread_id":"a"}}})");
    write_rollout("sessions/2025/01/02", "a", meta("a", "codex-tui"));
    // Lies in another day's folder under a name without the usual time, and is compressed; it must
    // be found by its id all the same.
    scratch.write(home / "sessions/2025/01/03/rollout-odd-b.jsonl.zst",
                  compressed(meta("b", "codex-tui") + user("From the rollout")));
    write_rollout("sessions/2025/01/02", "silent", meta("silent", "codex-tui"));
    const auto child = write_rollout("sessions/2025/01/02", "child", meta("child", "", *spawn));
    write_rollout("archived_sessions", "filed", meta("filed", "codex-tui") + user("Filed"));

    EXPECT_THAT(listed(ThreadList::Live), ElementsAre("b: From the rollout", "a: Renamed"));
    // The limit counts threads that are listed: 'lost', 'child' and 'silent' have later times than
    // 'b' but do not use it up.
    EXPECT_THAT(listed(ThreadList::Live, 1), ElementsAre("b: From the rollout"));
    // 'filed' is missing from the index and is found through its folder alone. 'child' is kept
    // here even with an empty title.
    EXPECT_THAT(listed(ThreadList::Archive), ElementsAre("child: ", "filed: Filed"));

    EXPECT_EQ(rollout_session_meta(child).parent_thread_id, "a");
    EXPECT_TRUE(codex_thread_hidden(home, "child", child));
    EXPECT_FALSE(codex_thread_hidden(home, "a", find_rollout(home, "a")));
    EXPECT_TRUE(codex_archive_state(home, "filed").archived);
    EXPECT_FALSE(codex_archive_state(home, "a").archived);
}

TEST_F(CodexThreads, CountsAsArchivedUntilTheUserWritesAgain) {
    create_database("('a', null, 'x', null, 1, 1735819200, 0, '')");  // At 12:00:00.
    // With no rollout to look into, nothing shows later input, so the archive mark stands.
    EXPECT_TRUE(codex_archived_after_input(home, "a", std::nullopt, std::nullopt));
    // The archive time is held in whole seconds, so 12:00:00.900 may still lie before the
    // archiving and does not lift the mark; 12:00:01.100 is surely later and does.
    write_rollout("archived_sessions", "a", user("x", "2025-01-02T12:00:00.900Z"));
    EXPECT_TRUE(codex_archived_after_input(home, "a", std::nullopt, std::nullopt));
    write_rollout("archived_sessions", "a", user("x", "2025-01-02T12:00:01.100Z"));
    EXPECT_FALSE(codex_archived_after_input(home, "a", std::nullopt, std::nullopt));
}

TEST_F(CodexThreads, ATurnRunsUntilItsEndOrUntilTheRolloutIsAbandoned) {
    test::TestClock clock;
    clock.advance(1min);
    std::string name = "r.jsonl";
    // An ended turn comes first in every rollout, so a result of "running" can only come from the
    // text that follows it.
    const auto status_after = [&](const std::string& text) {
        const auto rollout = turn_event("task_complete") + text;
        return codex_rollout_turn_active(
            scratch.write(name, name.ends_with(".zst") ? compressed(rollout) : rollout));
    };
    // Lines that span blocks, and one too long to count although it is an event.
    const auto bulk = agent("task_complete" + std::string(300'000, '.')) +
                      turn_event("turn_aborted", std::string(2 << 20, 't'));

    for (const auto* packed : {"r.jsonl", "r.jsonl.zst"}) {
        name = packed;
        EXPECT_EQ(status_after(""), TurnStatus{});
        EXPECT_EQ(status_after(turn_event("turn_aborted", "t7")), (TurnStatus{false, "t7"}));
        // Still running after the bulk: the agent's message merely contains the word
        // task_complete, and the turn_aborted line, with an id of 2 MiB, is too long to be
        // counted.
        EXPECT_TRUE(
            status_after(turn_event("task_started", std::string(400'000, 't')) + bulk).is_running);
    }
    name = "r.jsonl";
    EXPECT_TRUE(status_after(turn_event("task_started", "t8")).is_running);
    // The file is left as it was, with task_started as its last event; only the clock moves on,
    // and that alone ends the turn.
    clock.advance(30min);
    EXPECT_FALSE(codex_rollout_turn_active(scratch / "r.jsonl").is_running);
}

// A thread's first line tells its id, folder and origin though it holds a number or a depth beyond
// what the JSON reader takes, as the schema of a tool may; a line that is broken besides does not.
TEST_F(CodexThreads, ReadsTheFirstLineBeyondTheReadersLimits) {
    // Inserts three characters before the end. For a line that closes with two braces and a
    // newline, that is inside the inner object, after its last member.
    const auto with = [](std::string line, std::string_view member) {
        return line.insert(line.size() - 3, fmt::format(",{}", member));
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::pair<std::string_view, std::string> lines[] = {
        {"big", R"("n":123456789012345678901234567890)"},
        {"deep", fmt::format(R"("tree":{})", deep)},
    };
    for (const auto& [id, member] : lines) {
        const auto rollout = write_rollout("sessions", id, with(meta(id, "Codex Desktop"), member));
        const auto read = rollout_session_meta(rollout);
        EXPECT_EQ(read.thread_id, id);
        EXPECT_EQ(read.cwd, "/srv/shop");
        EXPECT_EQ(read.kind, ThreadKind::Desktop);
    }
    // The trailing comma makes the line invalid JSON apart from its long number, so leniency about
    // limits must not reach this far and no id is read.
    const auto broken = with(meta("broken", "Codex Desktop"), R"("n":1234567890123456789012345,)");
    EXPECT_EQ(rollout_session_meta(write_rollout("sessions", "broken", broken)).thread_id, "");
}

TEST_F(CodexThreads, TellsWhereAThreadWasStarted) {
    // A known originator decides before the source does, as "Codex Desktop" wins over "cli". An
    // unknown one leaves it to the source, a subagent source overrides even codex_exec, and a
    // source of an unexpected type gives Other.
    EXPECT_EQ(codex_thread_kind("Codex Desktop", "cli"), ThreadKind::Desktop);
    EXPECT_EQ(codex_thread_kind("unknown", "vscode"), ThreadKind::Desktop);
    EXPECT_EQ(codex_thread_kind(pelko_originator, "vscode"), ThreadKind::Other);
    EXPECT_EQ(codex_thread_kind("codex_exec", json::Object{{"subagent", 1}}), ThreadKind::Subagent);
    EXPECT_EQ(codex_thread_kind("unknown", 3), ThreadKind::Other);
}

TEST_F(CodexThreads, TheLastReplyComesFromWholeLinesOfTheTail) {
    // The 600,000 characters after "Early" push that reply out of the tail that is read, so it
    // counts as no reply. In the second file the tail begins inside that long line, which must be
    // dropped as incomplete.
    LastReplies replies;
    const auto early =
        scratch.write("early.jsonl", agent("Early") + user(std::string(600'000, 'x')));
    EXPECT_EQ(replies.of(early), "");
    const auto late =
        scratch.write("late.jsonl", scratch.read(early) + agent("All\n done") + user("x"));
    EXPECT_EQ(replies.of(late), "All done");

    // A compressed rollout has no end to seek to; it is read through for the same tail.
    const auto packed = [&](const Path& rollout) {
        return scratch.write(rollout.filename().string() + ".zst",
                             compressed(scratch.read(rollout)));
    };
    EXPECT_EQ(replies.of(packed(early)), "");
    EXPECT_EQ(replies.of(packed(late)), "All done");
}

// A compressed rollout may be several frames one after another; one that is cut short or damaged
// is a failure, never an early end.
// Going back from the end, lines are handed over from the first that is needed on, whole and in
// their order, across blocks; one too long to hold is passed over, as reading forward does.
TEST(RolloutLines, TheLastLinesBeginWithTheFirstThatIsNeeded) {
    test::Scratch scratch;
    const std::string rollout = "a\n" + std::string(300'000, 'b') + "\nc\r\n" +
                                std::string(2 << 20, 'd') + "\n" + std::string(600'000, 'e') +
                                "\nf";
    const auto last_lines = [&](const Path& path, char first_needed) {
        std::vector<std::string> shown;
        // The first callback is asked from the last line backwards and returns true until the line
        // after the needed one. For 'b' it says true for f, e, c and b, sets reached at b, and
        // says false at a, which ends the search.
        bool reached = false;
        test::must(for_each_last_line(
            path,
            [&](std::string_view line) { return !std::exchange(reached, line[0] == first_needed); },
            [&](std::string_view line) {
                shown.push_back(fmt::format("{}{}", line[0], line.size()));
            }));
        return shown;
    };
    const auto plain = scratch.write("r.jsonl", rollout);
    // The line of d's is over the limit and missing, and "c\r\n" arrives as one character, so the
    // carriage return is removed too.
    EXPECT_THAT(last_lines(plain, 'b'), ElementsAre("b300000", "c1", "e600000", "f1"));
    EXPECT_THAT(last_lines(plain, 'f'), ElementsAre("f1"));
    // A compressed file is read from its start, so lines before the needed one are handed over as
    // well.
    EXPECT_THAT(last_lines(scratch.write("r.jsonl.zst", compressed(rollout)), 'f'),
                ElementsAre("a1", "b300000", "c1", "e600000", "f1"));
}

TEST(RolloutLines, ReadEveryFrameAndFailOnOneCutShortOrDamaged) {
    test::Scratch scratch;
    const auto lines_of = [&](const std::string& packed) -> Result<std::vector<std::string>> {
        const auto path = scratch.write("rollout.jsonl.zst", packed);
        std::vector<std::string> lines;
        TRY(for_each_rollout_line(path, [&](std::string_view line) { lines.emplace_back(line); }));
        return lines;
    };
    // Many blocks, and a line that the second frame ends.
    std::string first;
    for (int number = 0; first.size() < (600 << 10); ++number) {
        first += fmt::format("line {} {}\n", number, std::string(size_t(number % 300), 'x'));
    }
    // The first frame ends in the middle of a line. The reader must carry "split " over into the
    // second frame to give "split line".
    const std::string packed = compressed(first + "split ") + compressed("line\nlast\n");
    const auto whole = test::must(lines_of(packed));
    ASSERT_GT(whole.size(), 2u);
    EXPECT_EQ(whole.front(), "line 0 ");
    EXPECT_THAT(std::vector(whole.end() - 2, whole.end()), ElementsAre("split line", "last"));

    const size_t between = compressed(first + "split ").size();
    // Tries every length near both ends and every 97th in between, to keep the number of
    // decompressions low.
    for (size_t cut = 1; cut < packed.size();
         cut += cut < 64 || packed.size() - cut < 64 ? 1 : 97) {
        // Cut exactly here, the file is one complete frame and so a valid rollout, not a failure.
        if (cut == between) continue;
        EXPECT_FALSE(lines_of(packed.substr(0, cut))) << cut;
    }
    // Flips the first byte of either frame and the second byte of the second one. These belong to
    // the magic number that opens a zstd frame, so trailing bytes that are no frame must fail too.
    for (const size_t damaged : {size_t(0), between, between + 1}) {
        auto bytes = packed;
        bytes[damaged] = char(~bytes[damaged]);
        EXPECT_FALSE(lines_of(bytes)) << damaged;
    }
}

}  // namespace
}  // namespace pelko::codex_files
