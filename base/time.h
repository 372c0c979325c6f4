#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko {

using namespace std::chrono_literals;

using Duration = std::chrono::nanoseconds;
/// A point of wall-clock time.
using Timestamp = std::chrono::sys_time<Duration>;
/// A point of monotonic time, for deadlines.
using Instant = std::chrono::steady_clock::time_point;

int64_t unix_ms(Timestamp time);
int64_t unix_seconds(Timestamp time);
/// Times beyond what a `Timestamp` holds (the years 1678 to 2261) become its first or last value.
Timestamp from_unix_ms(int64_t milliseconds);
/// Nothing for a time beyond what a `Timestamp` holds.
std::optional<Timestamp> exact_unix_ms(int64_t milliseconds);
Timestamp from_unix_seconds(int64_t seconds);
/// Nothing for a time beyond what a `Timestamp` holds.
std::optional<Timestamp> exact_unix_seconds(int64_t seconds);

/// "2024-05-01T09:30:00.000Z": always three fractional digits.
std::string rfc3339_ms(Timestamp time);
/// "2024-05-01T09:30:00Z": with as many of 0, 3, 6 or 9 fractional digits as the time needs.
std::string rfc3339(Timestamp time);
/// "20240501T093000.000Z", for file names that sort by time.
std::string file_name_stamp(Timestamp time);
/// Reads an RFC 3339 date and time with "Z" or an offset.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

/// Formats with `strftime`'s directives, in English whatever the locale.
std::string format_utc(std::string_view format, Timestamp time);

/// What the calendar and the clock on the wall show, in the zone that `TZ` or the system names.
using LocalTime = std::chrono::local_seconds;

LocalTime to_local(Timestamp time);

/// When a local time occurs: once, twice (the clocks go back) or never (they skip it).
struct LocalOccurrence {
    std::optional<Timestamp> earliest;
    std::optional<Timestamp> latest;
};
LocalOccurrence from_local(LocalTime time);

}  // namespace pelko
