#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

/// Cron-style schedules that agents keep for their own work, in words.
namespace pelko::messages {

/// "Every weekday at 09:00", "Every 15 minutes", "Every day at 18:30 (Europe/Berlin)"; none for a
/// schedule of another shape. Hours and minutes are shown as written, not checked.
std::optional<std::string> describe_schedule(std::string_view schedule);

/// Whether the schedule fires more than once a day: a step, list, range or "*" in its minute or
/// hour field.
bool schedule_is_frequent(std::string_view schedule);

/// A recurrence rule of a Codex automation in words: "Weekdays at 09:00", "Every 2 hours".
std::string rrule_schedule_text(std::string_view rule);

enum class NumberError { Empty, InvalidDigit, Overflow };
/// A decimal number of 32 bits, with an optional "+" before it.
std::expected<std::uint32_t, NumberError> parse_u32_text(std::string_view text);

/// The names of the days of a day-of-week field such as "1,3,5"; none when a piece is no number.
std::optional<std::vector<std::string>> weekday_names(std::string_view field);

}  // namespace pelko::messages
