/*
 * Checks when a routine is next due and which input is accepted for it. Each case sets a local
 * time zone, hands a schedule and a moment to next_run_at, and reads back the next run, which is
 * written in UTC. The calculation tolerates schedules that do not read, by falling back to
 * something usable, while the input check refuses the same ones with a sentence for the user.
 */
#include "core/routines/schedule.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/results.h"

namespace pelko::test {
namespace {

using namespace routines;

/// Sets the local time zone for one test.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        // Copied at once, since the setenv below may make the returned pointer invalid.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            // A zone that was not set is removed again, as an empty TZ would not mean the same.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

Timestamp at(std::string_view text) {
    return *parse_rfc3339(text);
}

// Gives the next run after `now`, or none. `created` is the moment from which schedules in hours
// are counted; the other kinds are tested without regard to it.
std::optional<std::string> next_run(Schedule schedule, std::string_view now,
                                    std::string created = "2025-01-01T10:00:00Z") {
    Routine routine{.schedule = std::move(schedule), .enabled = true, .created_at = created};
    next_run_at(routine, at(now));
    return routine.next_run;
}

struct NextRunCase {
    const char* what;
    Schedule schedule;
    const char* now;
    const char* expected;
};

TEST(NextRun, FollowsEachKindOfScheduleInTheLocalZone) {
    LocalZone berlin("Europe/Berlin");
    // Berlin is an hour ahead of UTC in winter, so 18:30 is 17:30Z. The next run lies strictly
    // after now, except for a one-time instant, which stays as given even when past. An unreadable
    // time counts as 09:00, and an unreadable weekday gives a run 24 hours from now. Hours count
    // from 10:00Z: every 2 hours gives 14:00 when asked at 13:00, but 16:00 when asked at 14:00.
    // Before the anchor, the first run is one full interval after it: 10:00 plus 3 hours is 13:00.
    const NextRunCase cases[] = {
        {"later today", DailySchedule{"18:30"}, "2025-01-15T12:00:00Z",
         "2025-01-15T17:30:00+00:00"},
        {"at the time itself", DailySchedule{"09:00"}, "2025-01-15T08:00:00Z",
         "2025-01-16T08:00:00+00:00"},
        {"a time that does not read", DailySchedule{"25:00"}, "2025-01-15T09:00:00Z",
         "2025-01-16T08:00:00+00:00"},
        // Friday evening: the next weekday is Monday.
        {"weekdays", WeekdaysSchedule{"07:00"}, "2025-01-17T20:00:00Z",
         "2025-01-20T06:00:00+00:00"},
        {"weekly", WeeklySchedule{" Sunday", "10:00"}, "2025-01-15T12:00:00Z",
         "2025-01-19T09:00:00+00:00"},
        {"a day in another language", WeeklySchedule{"Sonntag", "10:00"}, "2025-01-15T12:00:00Z",
         "2025-01-16T12:00:00+00:00"},
        {"once, at an instant past", OnceSchedule{"2025-01-01T08:00:00Z"}, "2025-01-15T12:00:00Z",
         "2025-01-01T08:00:00+00:00"},
        {"once, at a time of day", OnceSchedule{"13:15"}, "2025-01-15T12:00:00Z",
         "2025-01-15T12:15:00+00:00"},
        {"clocks go forward over it", DailySchedule{"02:30"}, "2025-03-29T12:00:00Z",
         "2025-03-30T01:00:00+00:00"},
        {"clocks go back over it", DailySchedule{"02:30"}, "2025-10-25T12:00:00Z",
         "2025-10-26T00:30:00+00:00"},
        {"every 2 hours", HoursSchedule{2}, "2025-01-01T13:00:00Z", "2025-01-01T14:00:00+00:00"},
        {"every 2 hours, on the hour", HoursSchedule{2}, "2025-01-01T14:00:00Z",
         "2025-01-01T16:00:00+00:00"},
        {"every 0 hours is every hour", HoursSchedule{0}, "2025-01-01T10:30:00Z",
         "2025-01-01T11:00:00+00:00"},
        {"hours before the anchor", HoursSchedule{3}, "2024-12-31T10:00:00Z",
         "2025-01-01T13:00:00+00:00"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(next_run(each.schedule, each.now), each.expected) << each.what;
    }
}

TEST(NextRun, HoursIgnoreDaylightSavingAndARoutineSwitchedOffHasNone) {
    LocalZone new_york("America/New_York");
    // The clocks go forward on 9 March. Counted from 11:00Z on the 8th, 24 hours give 11:00Z on
    // the 9th, already past, and then 11:00Z on the 10th, though the local hour moves from 6 to 7.
    EXPECT_EQ(next_run(HoursSchedule{24}, "2025-03-09T12:00:00Z", "2025-03-08T11:00:00Z"),
              "2025-03-10T11:00:00+00:00");

    Routine off{.schedule = DailySchedule{"09:00"}, .next_run = "2025-01-01T09:00:00+00:00"};
    // The next run that was saved earlier must be cleared, not just left alone.
    next_run_at(off, at("2025-01-15T12:00:00Z"));
    EXPECT_EQ(off.next_run, std::nullopt);
}

TEST(Weekdays, OnlyTheFirstThreeLettersCount) {
    // Days count from Monday as 0 to Sunday as 6, whatever the case and the spaces around them.
    // "th" is too short, and "son" begins no English day.
    EXPECT_EQ(parse_weekday("Monday"), 0);
    EXPECT_EQ(parse_weekday(" TUE"), 1);
    EXPECT_EQ(parse_weekday("wednesday "), 2);
    EXPECT_EQ(parse_weekday("sun"), 6);
    EXPECT_EQ(parse_weekday("th"), std::nullopt);
    EXPECT_EQ(parse_weekday("Sonntag"), std::nullopt);
}

TEST(RoutineInputCheck, RefusesWithTheFirstSentenceThatApplies) {
    const auto refusal = [](std::string name, std::string prompt, Schedule schedule) {
        return error_of(check_routine_input(
            {.name = std::move(name), .prompt = std::move(prompt), .schedule = schedule}));
    };
    // Name and prompt are both blank here, and the name is told first.
    EXPECT_EQ(refusal("  ", " ", DailySchedule{"09:00"}), "Give it a name.");
    EXPECT_EQ(refusal("Check", "\n", DailySchedule{"09:00"}), "Say what it should do.");
    EXPECT_EQ(refusal("Check", "Go", DailySchedule{"9am"}), "“9am” is not a time like 09:00.");
    EXPECT_EQ(refusal("Check", "Go", WeeklySchedule{"th", "09:00"}), "“th” is not a day.");
    // The calculation takes 0 as 1, but the input check refuses it.
    EXPECT_EQ(refusal("Check", "Go", HoursSchedule{0}), "Every 1 to 168 hours.");
    EXPECT_EQ(refusal("Check", "Go", HoursSchedule{169}), "Every 1 to 168 hours.");
    EXPECT_EQ(refusal("Check", "Go", OnceSchedule{"9:30 pm"}),
              "“9:30 pm” is not a time like 09:00 or an ISO timestamp.");

    // The edges that pass: 1 and 168 hours themselves, spaces around a time, a full weekday name,
    // and a one-time schedule given either as an instant or as a time of day.
    for (const Schedule& accepted :
         {Schedule{WeeklySchedule{"Thursday", " 09:00 "}}, Schedule{HoursSchedule{1}},
          Schedule{HoursSchedule{168}}, Schedule{OnceSchedule{"2025-06-01T09:00:00+02:00"}},
          Schedule{OnceSchedule{"17:45"}}}) {
        EXPECT_TRUE(check_routine_input({.name = "Check", .prompt = "Go", .schedule = accepted}));
    }
}

}  // namespace
}  // namespace pelko::test
