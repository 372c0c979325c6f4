/*
 * Exercises routines discovered in other agents' folders: how they are listed and opened, and how
 * the result of a run becomes a card in the deck and a line in the run history. The tests write
 * small skill and automation files under a TestCore's configured folders, call the core functions,
 * then check the shared state under its lock and, in places, the history saved on disk. Where work
 * finishes in the background, they wait with eventually before taking the lock for their checks.
 */
#include "core/routines/found.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/json/codec.h"
#include "base/utility.h"
#include "core/routines/discovery.h"
#include "core/routines/found_runs.h"
#include "core/routines/state.h"
#include "core/sessions/live_sessions.h"
#include "tests/core/readings/scripted_helper.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

using namespace routines;
using testing::ElementsAre;
using testing::Field;

// A fixed time passed to the calls that take one, so results don't depend on the clock.
const Timestamp now = from_unix_seconds(1'750'000'000);

void write(const Path& path, std::string_view text) {
    must(files::create_folders(path.parent_path()));
    must(files::replace(path, text));
}

// The extra text is appended verbatim as further TOML lines, so it must hold complete assignments
// or be empty. With id "a1" the name becomes "Nightly a1" and the routine's key "codex:a1".
void write_automation(const TestCore& test, std::string_view id, std::string_view extra) {
    write(test.config.codex_home / "automations" / std::string(id) / "automation.toml",
          fmt::format("id = \"{}\"\nname = \"Nightly {}\"\nrrule = \"FREQ=DAILY;BYHOUR=9\"\n{}", id,
                      id, extra));
}

TEST(FoundRoutines, AreListedByAgentWithTheUsersChoiceOfCards) {
    TestCore test;
    // Three skill files yield two routines below: the cron expression is shown as written, while
    // the other entry gets a fixed text in place of a schedule.
    write(test.config.claude_home / "scheduled-tasks/tidy/SKILL.md",
          "---\nname: \"Tidy\"\ncron: 0 8 * * *\n---\n");
    write(test.config.claude_home / "scheduled-tasks/loose/SKILL.md", "---\ndescription: x\n---\n");
    write(test.config.claude_home / "scheduled-tasks/plain/SKILL.md", "no front matter");
    write_automation(test, "a1", "status = \"paused\"\n");
    test.lock()->store.settings.routine_cards["codex:a1"] = RoutineCardsMode::Never;

    const auto groups = core_found_routines(test);
    ASSERT_THAT(groups,
                ElementsAre(Field(&FoundGroup::app, "Claude"), Field(&FoundGroup::app, "Codex")));
    EXPECT_THAT(groups[0].routines,
                ElementsAre(Field(&FoundRoutine::schedule, "Schedule kept in Claude"),
                            Field(&FoundRoutine::schedule, "0 8 * * *")));
    const auto& automation = groups[1].routines.front();
    EXPECT_EQ(automation.key, "codex:a1");
    // The daily rule with BYHOUR=9 turns into words, and the paused status goes in front of them.
    EXPECT_EQ(automation.schedule, "Paused. Every day at 09:00");
    EXPECT_EQ(automation.card, RoutineCardsMode::Never);
    // Listing again with nothing changed must give equal groups, in the same order.
    EXPECT_EQ(core_found_routines(test), groups);
}

TEST(FoundRoutines, OpenOnlyWhereTheyHaveALinkOfTheirOwn) {
    TestCore test;
    EXPECT_EQ(error_of(core_open_routine(test, "codex:abc-123")),
              "The Codex app is not installed.");
    // An empty folder of this name is enough to count as installed. It also has to exist before
    // the loop, whose keys are expected to fail for their own form and not for a missing app.
    must(files::create_folders(test.config.applications / "Codex.app"));

    EXPECT_TRUE(core_open_routine(test, "codex:abc-123"));
    // One key has a slash in its id, one has an empty id, and one belongs to an agent other than
    // Codex.
    for (const auto* key : {"codex:abc/123", "codex:", "claude:daily"}) {
        EXPECT_EQ(error_of(core_open_routine(test, key)), "That routine has no link of its own.")
            << key;
    }
}

class FoundRuns : public testing::Test {
protected:
    // Reads the history back from disk, so a test can tell that a run was saved and not just held
    // in memory.
    RunHistory saved_history() {
        return must(json::from_text<RunHistory>(must(files::read(test.config.helper_file()))));
    }

    TestCore test;
    const FoundRun run{.key = "codex:nightly", .name = "Nightly"};
};

TEST_F(FoundRuns, ARunLikeTheLastIsQuietAndEveryRunIsRecorded) {
    test.add_session("t1", AgentKind::Codex);
    test.add_session("t2", AgentKind::Codex);
    read_run_result(test, test.lock(), run, "t1", "All green.", std::nullopt, false, now);
    // Differs from the first message only in surrounding whitespace, which must still count as the
    // same report.
    read_run_result(test, test.lock(), run, "t2", "  All green.\n", std::nullopt, false, now);

    auto state = test.lock();
    ASSERT_EQ(state->store.deck.size(), 2u);
    EXPECT_EQ(state->store.deck[0].title, "All green.");
    EXPECT_EQ(state->store.deck[1].title, "Nothing needs you from this run.");
    EXPECT_EQ(state->store.deck[1].body, "Same as the last run.");
    // Copied while the lock is held, so the lines can still be compared with the saved file after
    // the unlock.
    const auto lines = state->routines->history.runs.at("codex:nightly");
    state.unlock();
    // History is newest first: the repeat at level Nothing precedes the first run, which has no
    // level. The deck above runs the other way, oldest first.
    EXPECT_THAT(lines, ElementsAre(Field(&RunLine::level, CardLevel::Nothing),
                                   Field(&RunLine::level, std::nullopt)));
    EXPECT_EQ(saved_history().runs.at("codex:nightly"), lines);
    // Two runs of one routine leave a single last message.
    EXPECT_EQ(saved_history().last_message.size(), 1u);
}

TEST_F(FoundRuns, NoCardWhenTheUserWantsNoneAndAFrequentRunStaysQuiet) {
    test.add_session("t1", AgentKind::Codex);
    test.lock()->store.settings.routine_cards["codex:nightly"] = RoutineCardsMode::Never;
    read_run_result(test, test.lock(), run, "t1", "Something.", std::nullopt, false, now);
    const FoundRun often{.key = "claude:often", .name = "Often", .frequent = true};
    read_run_result(test, test.lock(), often, "t1", "Else.", std::nullopt, false, now);

    auto state = test.lock();
    EXPECT_TRUE(state->store.deck.empty());
    // Suppressing the card doesn't suppress the record: both runs still get a history line, just
    // without a card.
    EXPECT_FALSE(state->routines->history.runs.at("codex:nightly").front().card);
    EXPECT_FALSE(state->routines->history.runs.at("claude:often").front().card);
}

TEST_F(FoundRuns, TheTwentyNewestRunsAreKept) {
    test.add_session("t1", AgentKind::Codex);
    // Runs 0 to 20 make 21, one over the limit, so "Run 0." drops out and "Run 1." becomes the
    // oldest kept.
    for (int index = 0; index < 21; ++index) {
        apply_run_reading(test, test.lock(), run, "t1", fmt::format("Run {}.", index), std::nullopt,
                          std::nullopt, false, now);
    }
    const auto lines = test.lock()->routines->history.runs.at("codex:nightly");
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front().headline, "Run 20.");
    EXPECT_EQ(lines.back().headline, "Run 1.");
}

TEST_F(FoundRuns, ARunThatNeedsTheUserIsNotifiedAndOwedABetterReading) {
    test.config.helper = true;
    readings::ScriptedHelper claude{test.home, "claude"};
    claude.install();
    const FoundRun nightly{.key = "claude:nightly", .name = "Nightly"};
    test.add_session("t1");
    test.add_session("t2");
    // Subscribed before the first run, so that its announcement is among the changes read at the
    // end.
    auto changes = test.core().changes->subscribe();

    // The helper offers to merge a pull request that the message does not name, and its
    // correction gets no answer.
    claude.will_answer(readings::answer_with(
        "'interaction':'confirm','yes':'Yes, merge #43','yes_label':'Merge'"));
    claude.will_fail("Overloaded");
    read_run_result(test, test.lock(), nightly, "t1", readings::long_message, std::nullopt, false,
                    now);
    // The first reading has to finish before the same message arrives again, so the second run is
    // judged against a completed one.
    ASSERT_TRUE(eventually([&] { return test.lock()->routines->helper_jobs == 0; }));
    read_run_result(test, test.lock(), nightly, "t2", readings::long_message, std::nullopt, false,
                    now);

    auto state = test.lock();
    ASSERT_EQ(state->store.deck.size(), 2u);
    const Card read = state->store.deck[0];
    EXPECT_EQ(read.level, CardLevel::NeedsYou);
    // Points into the locked state, so it is used before the unlock; the card itself was copied
    // for the check after it.
    const auto* books = lookup(state->cards.rereads, read.id);
    EXPECT_TRUE(books && books->owed);
    EXPECT_EQ(state->store.deck[1].title, "Nothing needs you from this run.");
    state.unlock();
    // Only the run that needs the user is announced; the repeat gets a quiet card and no
    // notification.
    EXPECT_THAT(announced_cards(test, changes), ElementsAre(read.id));
}

TEST_F(FoundRuns, ATurnThatAnAutomationStartedReportsAsItsRun) {
    write_automation(test, "n1", "target_thread_id = \"thread-1\"\n");
    test.add_session("thread-1", AgentKind::Codex);
    test.add_session("other", AgentKind::Codex);
    // Must follow the writing of the automation and precede the end of the turns, since it is how
    // the core learns that thread-1 belongs to codex:n1.
    survey_scheduled_work(test);

    sessions::finish_turn(test, test.lock(), "thread-1", "Report.", std::nullopt, now);
    sessions::finish_turn(test, test.lock(), "other", "Ordinary.", std::nullopt, now);
    ASSERT_TRUE(
        eventually([&] { return test.lock()->routines->history.runs.contains("codex:n1"); }));

    auto state = test.lock();
    const auto* card =
        find_by(state->store.deck, std::optional<std::string>("thread-1"), &Card::session_id);
    ASSERT_TRUE(card);
    EXPECT_EQ(state->cards.records.at(card->id).note, "A run of Nightly n1.");
    // The ordinary turn gets a card too, but adds nothing to the automation's history.
    EXPECT_EQ(state->store.deck.size(), 2u);
    EXPECT_EQ(state->routines->history.runs.at("codex:n1").size(), 1u);
    // The key comes from the id inside the file, not from the file name automation.toml.
    EXPECT_FALSE(state->routines->history.runs.contains("codex:automation"));
}

// The agent is the text before the colon, matched by exact case. Anything unrecognised falls back
// to Claude, as "Codex:x" does for its capital letter and "plain" for having no prefix.
TEST(RoutineKeys, NameTheirAgent) {
    EXPECT_EQ(routine_key_agent("antigravity:x"), AgentKind::Antigravity);
    EXPECT_EQ(routine_key_agent("codex:x"), AgentKind::Codex);
    EXPECT_EQ(routine_key_agent("Codex:x"), AgentKind::Claude);
    EXPECT_EQ(routine_key_agent("plain"), AgentKind::Claude);
}

}  // namespace
}  // namespace pelko::test
