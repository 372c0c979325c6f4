/*
 * Drives routines through a test core, from falling due to the card and last run that they leave.
 * A run is under way while routine_runs maps the routine's id to its chat; settling it adds one
 * card, records the last run and removes the entry, so the chat's later turns are ordinary. Most
 * runs started here fail, as no agent can be started, and their notices serve as proof that a run
 * was tried. Other tests put a run into the state by hand and end its turn themselves. Times are
 * set through a test clock, and shared state is read under the core's lock.
 */
#include "core/routines/runs.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/json/codec.h"
#include "core/projects/project_index.h"
#include "core/replies/answers.h"
#include "core/replies/remote_cards.h"
#include "core/routines/edits.h"
#include "core/routines/schedule.h"
#include "core/sessions/live_sessions.h"
#include "tests/support/core/own_claude_chat.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/results.h"
#include "tests/support/test_clock.h"

namespace pelko::test {
namespace {

using namespace routines;
using testing::ElementsAre;
using testing::Field;

// The text must be a valid timestamp, as the result is dereferenced unchecked.
Timestamp at(std::string_view text) {
    return *parse_rfc3339(text);
}

// The next run is left unset, so a test that needs the routine to fall due sets it or calls
// next_run_at. Schedules in hours count from created_at: every 4 hours means 00:00, 04:00, 08:00
// UTC and so on.
Routine routine(std::string id, Schedule schedule = DailySchedule{"08:00"}) {
    return {.id = id,
            .name = "Routine " + id,
            .prompt = "Check the build",
            .schedule = std::move(schedule),
            .enabled = true,
            .created_at = "2025-01-01T00:00:00Z"};
}

// Reads the file rather than the core's memory, to show that a change was saved.
std::vector<Routine> saved_routines(TestCore& test) {
    const auto text = must(files::read(test.config.routines_file()));
    return must(json::from_text<std::vector<Routine>>(text));
}

class RoutineRuns : public testing::Test {
protected:
    // Daily times in these tests are local times, so with UTC "08:00" is also 08:00Z. The C
    // library takes up a changed TZ for certain only after tzset.
    RoutineRuns() {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    /// A routine whose run is under way in the chat.
    void start_run(Routine running, std::string chat = "chat") {
        test.add_session(chat);
        auto state = test.lock();
        // The id is read here, before the routine is moved into the list on the next line.
        state->routine_runs[running.id] = chat;
        state->routine_list.push_back(std::move(running));
    }

    TestCore test;
};

TEST_F(RoutineRuns, AFinishedTurnEndsWithTheReportAndTheLastRun) {
    auto brief = routine("r-1");
    brief.brief = true;
    start_run(brief);
    // Subscribed before the turn ends, so that the change which announces the card is among those
    // received.
    auto changes = test.core().changes->subscribe();
    const auto now = at("2025-02-01T08:05:00Z");
    {
        // The block releases the lock before it is taken again below.
        auto state = test.lock();
        sessions::finish_turn(test, state, "chat", "Night check\n- All green", std::nullopt, now);
    }
    auto state = test.lock();
    ASSERT_EQ(state->store.deck.size(), 1u);
    const Card& card = state->store.deck.front();
    EXPECT_EQ(card.kind, CardKind::Brief);
    EXPECT_EQ(card.title, "Night check");
    EXPECT_THAT(announced_cards(test, changes), ElementsAre(card.id));
    EXPECT_TRUE(state->routine_runs.empty());
    const auto expected = LastRun{.at = rfc3339_ms(now),
                                  .outcome = RunOutcome::Done,
                                  .headline = "Night check",
                                  .session_id = "chat"};
    EXPECT_EQ(state->routine_list.front().last_run, expected);
    EXPECT_EQ(state->store.sessions.find("chat")->session.state, SessionState::Finished);
    // Released because finish_turn below takes the lock anew. The reference to the card points
    // into the deck and is not used after this.
    state.unlock();
    EXPECT_EQ(saved_routines(test).front().last_run, expected);

    // The chat's next turn is an ordinary one.
    sessions::finish_turn(test, test.lock(), "chat", "More.", std::nullopt, now);
    // The first turn removed the chat's entry from routine_runs, so this card carries no routine
    // tag.
    EXPECT_EQ(test.lock()->store.deck.back().routine, std::nullopt);
}

TEST_F(RoutineRuns, ATurnThatCouldNotFinishGivesOneNotice) {
    start_run(routine("r-1"));
    const auto now = at("2025-02-01T08:05:00Z");
    // A missing exit code is told as -1. This call ends the run, so the second one, with code 2,
    // finds none in the chat and adds no card.
    settle_routine_run(test, test.lock(), "chat", std::nullopt, "", now);
    settle_routine_run(test, test.lock(), "chat", 2, "", now);

    auto state = test.lock();
    ASSERT_EQ(state->store.deck.size(), 1u);
    EXPECT_EQ(state->store.deck.front().title, "Routine r-1 did not run.");
    EXPECT_EQ(state->store.deck.front().body,
              "The agent stopped before it finished (exit code -1).");
    EXPECT_EQ(state->routine_list.front().last_run->outcome, RunOutcome::Failed);
}

TEST_F(RoutineRuns, ASignedOutAgentAndAStoppedTurnAreTold) {
    auto codex = routine("r-1");
    codex.agent = AgentKind::Codex;
    start_run(codex);
    start_run(routine("r-2"), "other");
    const auto now = at("2025-02-01T08:05:00Z");
    // The ending decides the notice: the agent's own text, "401", does not appear in it. The
    // result tells that the chat had a routine run to finish.
    EXPECT_TRUE(finish_routine_run(test, test.lock(), "chat", "401",
                                   {.ending = sessions::RunEnding::SignedOut}, now));
    EXPECT_TRUE(sessions::settle_routine_chat(test, test.lock(), "other", std::nullopt,
                                              sessions::stopped_run_text, now));

    auto state = test.lock();
    EXPECT_THAT(state->store.deck,
                ElementsAre(Field(&Card::body,
                                  "Codex is not signed in. Run `codex login` in a "
                                  "terminal, then try again."),
                            Field(&Card::body, "It was stopped before it finished.")));
    // Here the headline is the notice's title, and the reason stands only in its body.
    EXPECT_EQ(state->routine_list.front().last_run->headline, "Routine r-1 did not run.");
}

TEST_F(RoutineRuns, AClaudeCodeRunEndsWithItsReportOrWithWhyItDidNotRun) {
    const std::string signed_out_body =
        "Claude Code is not signed in. Run `claude auth login` in a terminal, then try again.";
    const std::string broken_body = "The agent stopped before it finished (exit code 1).";
    OwnClaudeChat reported(test, "reported");
    OwnClaudeChat signed_out(test, "signed-out");
    OwnClaudeChat broken(test, "broken");
    {
        auto state = test.lock();
        state->routine_list = {routine("r-1"), routine("r-2"), routine("r-3")};
        // Each routine is tied by hand to its chat, as if its run had been started there.
        state->routine_runs = {{"r-1", "reported"}, {"r-2", "signed-out"}, {"r-3", "broken"}};
    }
    reported.ends_turn("All green.");
    // The turn ends as an error, and its text asks for a login: the notice gives the sign-in
    // sentence instead of the text.
    signed_out.ends_turn("Invalid API key · Please run /login", true);
    broken.exits(1);
    // The chats end in the background. A run leaves the map when it is settled, so an empty map
    // means that all three have their cards.
    ASSERT_TRUE(eventually([&] { return test.lock()->routine_runs.empty(); }));

    auto state = test.lock();
    EXPECT_THAT(state->store.deck,
                ElementsAre(Field(&Card::title, "All green."), Field(&Card::body, signed_out_body),
                            Field(&Card::body, broken_body)));
    EXPECT_EQ(state->store.deck[0].routine->id, "r-1");
    EXPECT_EQ(state->routine_list[0].last_run->outcome, RunOutcome::Done);
    EXPECT_EQ(state->routine_list[1].last_run->outcome, RunOutcome::Failed);
    // For an agent that exits, the headline is the reason itself, not the title "did not run".
    EXPECT_EQ(state->routine_list[2].last_run->headline, broken_body);
}

TEST(Recap, CountsWhatCameUp) {
    // The counts are finished, needing the user, and still working. Those at zero are left out,
    // and one "needs" where two "need".
    EXPECT_EQ(recap_text(0, 1, 0), "While you were away: 1 needs you.");
    EXPECT_EQ(recap_text(3, 2, 1), "While you were away: 3 finished, 2 need you, 1 still working.");
    EXPECT_EQ(recap_text(0, 0, 0), "Nothing new happened while you were away.");
}

TEST_F(RoutineRuns, StartUpCatchesUpOrSkipsWhatWasDueWhileClosed) {
    TestClock clock;
    // At 20:30 the routine due at 08:00 is 12 hours 30 minutes late and is skipped, while the one
    // due at 08:31 is 11 hours 59 minutes late and still runs. The one-time routine, an hour late,
    // runs too, and the one due at 21:00 is still ahead.
    clock.set_wall(at("2025-02-01T20:30:00Z"));
    auto cut_off = routine("cut-off", DailySchedule{"21:00"});
    cut_off.next_run = "2025-02-01T21:00:00+00:00";
    // A last run without an outcome, whose chat is gone, stands for one that was under way at
    // closing.
    cut_off.last_run = LastRun{.at = "2025-02-01T06:00:00Z", .session_id = "gone"};
    auto skipped = routine("skipped", DailySchedule{"08:00"});
    skipped.next_run = "2025-02-01T08:00:00+00:00";
    auto late = routine("late", DailySchedule{"08:31"});
    late.next_run = "2025-02-01T08:31:00+00:00";
    auto once = routine("once", OnceSchedule{"2025-02-01T19:30:00Z"});
    once.next_run = "2025-02-01T19:30:00+00:00";
    test.lock()->routine_list = {cut_off, skipped, late, once};

    reconcile_routine_runs(test);
    // The agent cannot start here: a run that was tried ends as a notice.
    ASSERT_TRUE(eventually([&] { return test.lock()->store.deck.size() == 2; }));

    const auto routines = test.lock()->routine_list;
    EXPECT_EQ(routines[0].last_run->outcome, RunOutcome::Failed);
    EXPECT_EQ(routines[0].last_run->headline, "Pelko closed while it ran.");
    EXPECT_EQ(routines[0].next_run, "2025-02-01T21:00:00+00:00");

    // A skipped run is dated by when it was due, not by when the start-up found it.
    EXPECT_EQ(routines[1].last_run, (LastRun{.at = "2025-02-01T08:00:00+00:00",
                                             .outcome = RunOutcome::Skipped,
                                             .headline = "Skipped: it was due while Pelko was "
                                                         "closed."}));
    EXPECT_EQ(routines[1].next_run, "2025-02-02T08:00:00+00:00");

    // Within twelve hours: it runs, and is due tomorrow, not again at once.
    EXPECT_EQ(routines[2].last_run->outcome, RunOutcome::Failed);
    EXPECT_EQ(routines[2].next_run, "2025-02-02T08:31:00+00:00");
    // A one-time routine is switched off once it has run, so it cannot fall due again.
    EXPECT_FALSE(routines[3].enabled);
    EXPECT_EQ(routines[3].next_run, std::nullopt);
    EXPECT_EQ(routines[3].last_run->outcome, RunOutcome::Failed);
    EXPECT_TRUE(test.lock()->routine_runs.empty());

    // Every next run now lies ahead or is unset, so this look adds no third card.
    run_due_routines(test);
    EXPECT_EQ(test.lock()->store.deck.size(), 2u);
}

TEST_F(RoutineRuns, ADueRoutineRunsOnceHoweverLongTheComputerSlept) {
    TestClock clock;
    clock.set_wall(at("2025-02-01T07:00:00Z"));
    auto daily = routine("daily", DailySchedule{"08:00"});
    daily.next_run = "2025-02-01T08:00:00+00:00";
    test.lock()->routine_list = {daily};

    // An hour before its time, nothing runs.
    run_due_routines(test);
    EXPECT_TRUE(test.lock()->store.deck.empty());

    // Asleep over three of its times: it runs once, and is next due after the wake.
    clock.set_wall(at("2025-02-04T10:00:00Z"));
    // The saved time is three days and two hours past. The first look runs the routine and counts
    // its next time from now, 10:00 on 4 February, which gives 08:00 on the 5th; the second look
    // therefore finds nothing due.
    run_due_routines(test);
    run_due_routines(test);
    auto state = test.lock();
    EXPECT_EQ(state->store.deck.size(), 1u);
    EXPECT_EQ(state->routine_list.front().next_run, "2025-02-05T08:00:00+00:00");
    EXPECT_EQ(state->routine_list.front().last_run->outcome, RunOutcome::Failed);
}

TEST_F(RoutineRuns, EachKindRunsOnceOnTheNightsTheClocksChange) {
    // Puts back the UTC that the fixture set, also when the test returns early.
    struct Berlin {
        Berlin() { setenv("TZ", "Europe/Berlin", 1), tzset(); }
        ~Berlin() { setenv("TZ", "UTC", 1), tzset(); }
    } zone;
    // Frozen, the clock moves only when it is set, so a run's recorded time equals the quarter of
    // an hour at which it was looked at.
    TestClock clock(TestClock::Pace::Frozen);
    struct Night {
        const char* what;
        Schedule schedule;
        const char* evening;
        /// The routine is looked at every quarter of an hour from the evening on, until this.
        const char* morning;
        // The instants, in UTC, at which the routine must run, and no others.
        std::vector<const char*> runs;
    };
    // In Berlin, 02:30 on 26 October comes at 00:30Z and again at 01:30Z, and only the first
    // counts. On 30 March 02:00 jumps to 03:00 at 01:00Z, so a time within the gap runs at that
    // instant. The weekday routine passes over Sunday and runs on Monday at 02:15 winter time,
    // 01:15Z. The 4 hours are counted in real time from created_at, so they stay at 00:00Z and
    // 04:00Z.
    const Night nights[] = {
        {"the clocks go back over it",
         DailySchedule{"02:30"},
         "2025-10-25T20:00:00Z",
         "2025-10-26T06:00:00Z",
         {"2025-10-26T00:30:00Z"}},
        {"the clocks skip it",
         DailySchedule{"02:30"},
         "2025-03-29T20:00:00Z",
         "2025-03-30T06:00:00Z",
         {"2025-03-30T01:00:00Z"}},
        {"on weekdays, into Monday",
         WeekdaysSchedule{"02:15"},
         "2025-10-25T20:00:00Z",
         "2025-10-27T06:00:00Z",
         {"2025-10-27T01:15:00Z"}},
        {"weekly, on the Sunday",
         WeeklySchedule{"sun", "02:45"},
         "2025-03-29T20:00:00Z",
         "2025-03-30T06:00:00Z",
         {"2025-03-30T01:00:00Z"}},
        {"every 4 hours of real time",
         HoursSchedule{4},
         "2025-10-25T20:00:00Z",
         "2025-10-26T06:00:00Z",
         {"2025-10-26T00:00:00Z", "2025-10-26T04:00:00Z"}},
        {"once, at a local time",
         OnceSchedule{"02:30"},
         "2025-10-25T20:00:00Z",
         "2025-10-26T06:00:00Z",
         {"2025-10-26T00:30:00Z"}},
    };
    for (const auto& night : nights) {
        // A core of its own for each case, hiding the fixture's, so that decks and routines do not
        // mix.
        TestCore test;
        clock.set_wall(at(night.evening));
        auto planned = routine("r-1", night.schedule);
        // Plans from the evening, as the looks below only run what already has a next run.
        next_run_at(planned, wall_now());
        test.lock()->routine_list = {planned};

        std::vector<std::string> runs;
        for (auto now = at(night.evening); now <= at(night.morning); now += 15min) {
            clock.set_wall(now);
            run_due_routines(test);
            // The agent does not start here, so each run ends at once with its notice.
            const auto last_run = test.lock()->routine_list.front().last_run;
            // A run is new when its time differs from the last one noted.
            if (last_run && (runs.empty() || runs.back() != last_run->at))
                runs.push_back(last_run->at);
        }
        EXPECT_THAT(
            runs, testing::ElementsAreArray(night.runs | std::views::transform([](const char* run) {
                                                return rfc3339_ms(at(run));
                                            })))
            << night.what;
        // Two runs within one look would share a time and be noted once above; the number of
        // notices tells them apart.
        EXPECT_EQ(test.lock()->store.deck.size(), night.runs.size()) << night.what;
    }
}

TEST_F(RoutineRuns, EditsRefuseBadInputAndKeepTheFile) {
    const Schedule daily = DailySchedule{"09:00"};
    EXPECT_EQ(error_of(core_create_routine(test, {.name = " ", .prompt = "Go", .schedule = daily})),
              "Give it a name.");
    // A refused routine is not written, so the file does not even come into being.
    EXPECT_FALSE(files::exists(test.config.routines_file()));

    // Name and prompt are trimmed, and a blank model counts as none given.
    const auto made = must(core_create_routine(
        test, {.name = " Daily ", .prompt = "Go ", .model = " ", .schedule = daily}));
    EXPECT_EQ(made.name, "Daily");
    EXPECT_EQ(made.model, std::nullopt);
    EXPECT_EQ(saved_routines(test), std::vector{made});

    EXPECT_EQ(
        error_of(core_update_routine(
            test, made.id, {.name = "Daily", .prompt = "Go", .schedule = HoursSchedule{169}})),
        "Every 1 to 168 hours.");
    EXPECT_EQ(error_of(core_update_routine(test, "nope",
                                           {.name = "Daily", .prompt = "Go", .schedule = daily})),
              "That routine is gone.");
    EXPECT_EQ(saved_routines(test), std::vector{made});

    // Switching off clears the next run. This call and the deletion return the whole list as it
    // then stands.
    EXPECT_EQ(routines_set_enabled(test, made.id, false).front().next_run, std::nullopt);
    EXPECT_THAT(routines_delete(test, made.id), testing::IsEmpty());
    // After the last routine is deleted the file remains and holds an empty list.
    EXPECT_THAT(saved_routines(test), testing::IsEmpty());
}

TEST_F(RoutineRuns, ANoticeOfARunThatDidNotStartNamesTheProjectOfItsFolder) {
    test.home.make_folder("work/site/.git");
    const auto app = test.home.make_folder("work/site/app");
    auto daily = routine("r-1");
    daily.folder = app.string();
    {
        auto state = test.lock();
        // The index is shared as a constant, so it is replaced whole. The routine's folder, "app",
        // lies below the project's, and the card must bear the project's name, "Website", rather
        // than the folder's.
        state->store.project_index =
            std::make_shared<const projects::ProjectIndex>(projects::ProjectIndex{
                .home_folder = test.home.path().string(),
                .project_records = {{"p-1", "Website", (test.home / "work/site").string()}}});
        state->routine_list = {daily};
    }
    // Claude Code is not installed here.
    EXPECT_TRUE(core_run_routine(test, "r-1"));
    auto state = test.lock();
    ASSERT_EQ(state->store.deck.size(), 1u);
    EXPECT_EQ(state->store.deck.front().title, "Routine r-1 did not run.");
    EXPECT_EQ(state->store.deck.front().project, "Website");
}

TEST_F(RoutineRuns, TryAgainOnTheNoticeThatItDidNotRunStartsItAgain) {
    TestClock clock;
    test.lock()->routine_list = {routine("r-1")};
    using Answering = std::function<void(const Card&)>;
    const Answering from_the_window = [&](const Card& card) {
        replies::core_answer(test, {card.id, "primary"});
    };
    const Answering from_a_phone = [&](const Card& card) {
        // An answer from a phone also carries the fingerprint of the card that it was given on.
        EXPECT_EQ(replies::core_remote_answer(test, {card.id, "primary"}, card_fingerprint(card)),
                  replies::RemoteAnswerStatus::Applied);
    };
    // Claude Code is not installed here, so every run ends in a notice.
    ASSERT_TRUE(core_run_routine(test, "r-1"));
    testing::internal::CaptureStderr();
    for (const auto& answer : {from_the_window, from_a_phone}) {
        // Both are copied under the lock, as answering replaces the notice and the last run. The
        // second round answers the notice that the first one left.
        const auto [notice, tried] = [&] {
            auto state = test.lock();
            return std::pair(state->store.deck.at(0), *state->routine_list.at(0).last_run);
        }();
        ASSERT_EQ(notice.primary.label, "Try again");
        answer(notice);
        // The answer is held for the undo window; it takes effect at a tick after that time has
        // passed.
        clock.advance(test.config.undo_window);
        replies::core_tick(test);

        const auto tried_again = [&] {
            auto state = test.lock();
            // The old notice has gone, a new one stands alone in its place, and the run is a later
            // one.
            return state->store.deck.size() == 1 && state->store.deck[0].id != notice.id &&
                   state->routine_list[0].last_run->at > tried.at;
        };
        ASSERT_TRUE(eventually(tried_again));
        EXPECT_EQ(test.lock()->routine_list[0].last_run->outcome, RunOutcome::Failed);
    }
    test.stop();
    const auto log = testing::internal::GetCapturedStderr();
    const std::string line = "pelko: routine r-1 tried again\n";
    size_t lines = 0;
    for (auto at = log.find(line); at != log.npos; at = log.find(line, at + 1)) ++lines;
    // The first run was started directly and is not logged as tried again, so the two answers give
    // two lines.
    EXPECT_EQ(lines, 2u) << log;
}

TEST_F(RoutineRuns, ARoutineRunsOnceAtATime) {
    test.lock()->routine_list = {routine("r-1")};
    // The entry alone marks the routine as running, even while its chat id is empty.
    test.lock()->routine_runs["r-1"] = "";
    EXPECT_EQ(error_of(core_run_routine(test, "r-1")), "It is already running.");
    EXPECT_EQ(error_of(core_run_routine(test, "r-2")), "That routine is gone.");
}

}  // namespace
}  // namespace pelko::test
