/*
 * Checks how the cache of desktop chats picks the chat for a CLI session, when it reports a
 * change, and how long a session counts as archived. The tests write small JSON files into a
 * scratch folder, and the fixture has the cache reread them after each write, so that the next
 * query sees them. Time stands still unless a test advances the clock.
 */
#include "core/agent_files/claude/desktop_sessions.h"

#include <gmock/gmock.h>

#include "tests/support/claude_transcript.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::claude_files {
namespace {

class DesktopSessions : public testing::Test {
protected:
    Path write(std::string_view name, std::string_view json) {
        auto path = folder.write(fmt::format("claude-code-sessions/a/b/{}.json", name), json);
        // An allowed age of zero forces a reread, though the frozen clock has not moved since the
        // last one.
        cache.desktop_sessions_cached({folder.path()}, Duration::zero());
        return path;
    }
    std::string best(std::string_view id) {
        const auto session = cache.best_desktop_session(id);
        return session ? session->id : "none";
    }

    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::Scratch folder;
    DesktopSessionCache cache;
};

TEST_F(DesktopSessions, PreferTheChatThatTheSessionBeganIn) {
    write("local_archived", R"({"cliSessionId":"s","isArchived":true,"createdAt":1})");
    write("other_name", R"({"cliSessionId":"s"})");
    EXPECT_EQ(best("s"), "none");
    // From here on each new chat outranks those before it: a chat adopted from a transcript yields
    // to one that only continued the session, and in the end a dated chat that names the session
    // as its own wins.
    write("local_adopted", R"({"cliSessionId":"s","fromCliTranscript":true,"createdAt":2})");
    EXPECT_EQ(best("s"), "local_adopted");
    write("local_continued", R"({"cliSessionId":"t","lastAssistantCliSessionId":"s"})");
    EXPECT_EQ(best("s"), "local_continued");
    write("local_a_undated", R"({"lastAssistantCliSessionId":"s"})");
    EXPECT_EQ(best("s"), "local_a_undated");
    write("local_dated", R"({"cliSessionId":"s","createdAt":9})");
    EXPECT_EQ(best("s"), "local_dated");
    EXPECT_FALSE(cache.claude_desktop_archive_state("s").archived);
}

TEST_F(DesktopSessions, ReportOnlyChangesThatTheChatListShows) {
    write("local_a", R"({"cliSessionId":"s"})");
    EXPECT_TRUE(cache.take_changed());
    write("local_a", R"({"cliSessionId":"s","permissionMode":"plan"})");
    EXPECT_FALSE(cache.take_changed());
    EXPECT_EQ(cache.best_desktop_session("s")->permission_mode, "plan");
    // Breaking the file counts as a change, unlike the new permission mode above.
    write("local_a", "{");
    EXPECT_TRUE(cache.take_changed());

    const auto path = write("local_a", R"({"cliSessionId":"s"})");
    cache.take_changed();
    test::must(files::remove(path));
    // No time has passed since the write, so the removal goes unseen until the full five seconds
    // are over.
    EXPECT_FALSE(cache.desktop_sessions_cached({folder.path()}, 5s));
    clock.advance(5s);
    EXPECT_TRUE(cache.desktop_sessions_cached({folder.path()}, 5s));
    EXPECT_TRUE(cache.take_changed());
    EXPECT_EQ(best("s"), "none");
}

TEST_F(DesktopSessions, StayArchivedUntilTheUserWritesAgain) {
    write("local_a", R"({"cliSessionId":"s","isArchived":true,"archiveSetAtMs":60000})");
    const auto archived_with = [&](std::string_view name, const char* typed_at) {
        test::ClaudeTranscript chat;
        chat.at(typed_at).prompt("hi").at("2030-01-01T00:00:00Z").reply("hello").result("c");
        return cache.desktop_archived("s", folder.write(name, chat.take()), Timestamp{});
    };
    // The chat was archived at 60.000 s. A prompt at 61.000 s leaves it so and one at 61.001 s
    // does not, which allows one second. The reply and tool result of 2030 do not count.
    EXPECT_TRUE(archived_with("early", "1970-01-01T00:01:01.000Z"));
    EXPECT_FALSE(archived_with("late", "1970-01-01T00:01:01.001Z"));
    // With no transcript to read, the given time decides: 62 s is past the same limit.
    EXPECT_FALSE(cache.desktop_archived("s", folder / "missing", from_unix_seconds(62)));
    EXPECT_FALSE(cache.desktop_archived("unknown", std::nullopt, Timestamp{}));
}

TEST_F(DesktopSessions, TakeTheFilesTimeWhereTheirOwnDoesNotServe) {
    for (const auto* at :
         {"1e3", "2.5", "9000000000000000", "-9000000000000000", "18446744073709551615"}) {
        const auto path = write(
            "local_a",
            fmt::format(R"({{"cliSessionId":"s","isArchived":true,"archiveSetAtMs":{}}})", at));
        // Fractions, exponents and times out of range give way to the file's modification time,
        // while a plain -1 below is kept as the millisecond before 1970.
        EXPECT_EQ(cache.claude_desktop_archive_state("s").at,
                  test::must(files::status(path)).modified)
            << at;
    }
    write("local_a", R"({"cliSessionId":"s","isArchived":true,"archiveSetAtMs":-1})");
    EXPECT_EQ(cache.claude_desktop_archive_state("s").at, from_unix_ms(-1));
}

}  // namespace
}  // namespace pelko::claude_files
