/*
 * Works out when a routine is next due and checks the schedule that a user gives. A schedule of
 * hours counts whole periods from the routine's creation, while the others look through the coming
 * local days for one that qualifies and turn its wall-clock time into an instant. A one-off run
 * with a full timestamp skips that search. The parsers here serve both the check and the
 * calculation, but the calculation does not rely on the check: what it cannot read gets a
 * fallback.
 */
#include "core/routines/schedule.h"

#include <array>

#include "base/text.h"
#include "base/utility.h"

namespace pelko::routines {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Stands in when a stored time cannot be read, so that the routine still gets a next run.
constexpr auto default_time_of_day = hours(9);
/// Days looked at for the next run: enough for any weekday, with a day to spare.
constexpr int days_ahead = 9;
/// How far a time that the clocks skip may move on: further than any change of offset.
constexpr int skipped_minutes_tried = 180;
// One week. Only the input check applies this limit; the calculation takes a stored value above it
// as it is.
constexpr std::uint32_t max_hours_between_runs = 168;

// The digits are checked first, so a sign or a space inside the time is refused: "9" and "09"
// pass, "+9" and "009" do not.
std::optional<unsigned> two_digits(std::string_view text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    if (!std::ranges::all_of(text, [](char c) { return text::is_ascii_digit(c); }))
        return std::nullopt;
    return text::parse_number<unsigned>(text);
}

/// "HH:MM" on a 24-hour clock; one digit will do for either.
std::optional<minutes> parse_time_of_day(std::string_view text) {
    // Only the first colon splits, so "09:00:30" leaves "00:30" as the minutes and is refused,
    // while "7:5" is read as 07:05.
    const auto halves = text::split_first(text::trim(text), ":");
    if (!halves) return std::nullopt;
    const auto hour = two_digits(halves->before);
    const auto minute = two_digits(halves->after);
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return hours(*hour) + minutes(*minute);
}

/// RFC 3339 in UTC with a numeric offset, as the routines file has always had it.
std::string next_run_text(Timestamp time) {
    auto text = rfc3339(time);
    // Only the spelling of the offset changes; the instant stays the same.
    if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

/// When the wall clock shows that time: the earlier of two, or the first minute after a gap.
Timestamp first_instant_at(LocalTime local) {
    // Where the clocks jump from 02:00 to 03:00, 02:30 does not exist: the minutes 02:30 to 02:59
    // find nothing, and the thirty-first try gives 03:00. Where an hour repeats, the first try
    // already gives its earlier occurrence.
    for (int tried = 0; tried < skipped_minutes_tried; ++tried) {
        const auto occurrence = from_local(local + minutes(tried));
        if (occurrence.earliest) return *occurrence.earliest;
    }
    // Reached only when no minute tried exists; the local time is then read as if it were UTC.
    return Timestamp(local.time_since_epoch());
}

/// Monday is 0.
int weekday_of(std::chrono::local_days day) {
    // The ISO encoding runs from Monday as 1 to Sunday as 7, which matches the positions in
    // parse_weekday once 1 is taken off.
    return int(std::chrono::weekday(day).iso_encoding()) - 1;
}

// Holds a reference, so the schedule must outlive the rule.
struct DayRule {
    const Schedule& schedule;

    bool qualifies(std::chrono::local_days day) const {
        return std::visit(Overloaded{
                              [&](const WeekdaysSchedule&) { return weekday_of(day) < 5; },
                              [&](const WeeklySchedule& weekly) {
                                  // A day that cannot be read gives an empty optional, which
                                  // equals no weekday, so no day qualifies.
                                  return parse_weekday(weekly.day) == weekday_of(day);
                              },
                              [](const auto&) { return true; },
                          },
                          schedule);
    }
};

// Empty for a schedule of hours, which has no time of day.
std::string_view time_text(const Schedule& schedule) {
    return std::visit(Overloaded{[](const HoursSchedule&) { return std::string_view(); },
                                 [](const auto& timed) { return std::string_view(timed.at); }},
                      schedule);
}

// Tries today first and takes the first qualifying day whose time is strictly after now. For a
// weekly run on Monday at 09:00, asked on Monday at 10:00, today's candidate has passed and the
// one seven days ahead is taken.
Timestamp next_wall_clock_run(const Schedule& schedule, Timestamp now) {
    const auto time_of_day = parse_time_of_day(time_text(schedule)).value_or(default_time_of_day);
    const auto today = std::chrono::floor<days>(to_local(now));
    const DayRule rule{schedule};
    for (int ahead = 0; ahead < days_ahead; ++ahead) {
        const auto day = today + days(ahead);
        if (!rule.qualifies(day)) continue;
        const auto candidate = first_instant_at(LocalTime(day) + time_of_day);
        if (candidate > now) return candidate;
    }
    // No day qualified, as with an unreadable weekday: a day from now keeps the routine scheduled.
    return now + hours(24);
}

// Keeps runs on a fixed grid from the anchor, so a late run does not shift those after it. The
// grid counts elapsed time, so the local hour moves when the clocks change.
Timestamp next_hourly_run(const HoursSchedule& schedule, Timestamp anchor, Timestamp now) {
    // A stored period of zero counts as one hour, which also keeps the division below from
    // dividing by zero.
    const auto period = seconds(hours(std::max<std::uint32_t>(schedule.every, 1)));
    if (anchor > now) return anchor + period;
    const auto elapsed = std::chrono::floor<seconds>(now - anchor);
    // With an anchor at 08:00, a period of 6 hours and now at 21:30, 13.5 hours hold two whole
    // periods, so the third gives 02:00. Exactly on the grid, at 20:00, the result is also 02:00,
    // never now itself.
    return anchor + period * (elapsed / period + 1);
}

std::string curly_quoted(std::string_view text) {
    return fmt::format("“{}”", text);
}

Result<void> check_time(std::string_view at) {
    if (!parse_time_of_day(at)) return fail("{} is not a time like 09:00.", curly_quoted(at));
    return {};
}

}  // namespace

void next_run_at(Routine& routine, Timestamp now) {
    if (!routine.enabled) {
        routine.next_run.reset();
        return;
    }
    // Without a readable creation time the count starts now, so an hourly routine is next due one
    // full period from now.
    const auto anchor = parse_rfc3339(routine.created_at).value_or(now);
    const auto next = std::visit(
        Overloaded{
            [&](const HoursSchedule& hourly) { return next_hourly_run(hourly, anchor, now); },
            [&](const OnceSchedule& once) {
                // A one-off may hold a full timestamp or just a time of day; the latter means its
                // next occurrence, today or tomorrow.
                const auto at = parse_rfc3339(once.at);
                return at ? *at : next_wall_clock_run(routine.schedule, now);
            },
            [&](const auto&) { return next_wall_clock_run(routine.schedule, now); },
        },
        routine.schedule);
    routine.next_run = next_run_text(next);
}

std::optional<int> parse_weekday(std::string_view text) {
    static constexpr std::array<std::string_view, 7> names = {"mon", "tue", "wed", "thu",
                                                              "fri", "sat", "sun"};
    const auto lower = text::to_lower(text::trim(text));
    // Counts bytes; this also makes the look at the fourth byte and the three-byte prefix below
    // valid.
    if (lower.size() < 3) return std::nullopt;
    // The third byte must end a character.
    if (lower.size() > 3 && (static_cast<unsigned char>(lower[3]) & 0xC0) == 0x80)
        return std::nullopt;
    const auto found = std::ranges::find(names, std::string_view(lower).substr(0, 3));
    if (found == names.end()) return std::nullopt;
    return int(found - names.begin());
}

// Checks the name, then the prompt, then the schedule, and stops at the first failure.
Result<void> check_routine_input(const RoutineInput& input) {
    if (text::is_blank(input.name)) return fail("Give it a name.");
    if (text::is_blank(input.prompt)) return fail("Say what it should do.");
    return std::visit(Overloaded{
                          [](const DailySchedule& daily) { return check_time(daily.at); },
                          [](const WeekdaysSchedule& weekdays) { return check_time(weekdays.at); },
                          [](const WeeklySchedule& weekly) -> Result<void> {
                              const auto day = text::to_lower(text::trim(weekly.day));
                              if (!parse_weekday(text::first_chars(day, 3)))
                                  return fail("{} is not a day.", curly_quoted(weekly.day));
                              return check_time(weekly.at);
                          },
                          [](const HoursSchedule& hourly) -> Result<void> {
                              if (hourly.every < 1 || hourly.every > max_hours_between_runs)
                                  return fail("Every 1 to 168 hours.");
                              return {};
                          },
                          [](const OnceSchedule& once) -> Result<void> {
                              // Both forms that next_run_at reads are accepted; a timestamp in the
                              // past passes too.
                              if (parse_rfc3339(once.at) || parse_time_of_day(once.at)) return {};
                              return fail("{} is not a time like 09:00 or an ISO timestamp.",
                                          curly_quoted(once.at));
                          },
                      },
                      input.schedule);
}

}  // namespace pelko::routines
