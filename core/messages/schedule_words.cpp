/*
 * Turns two kinds of schedule into short English phrases. A cron expression goes through
 * describe_schedule: the zone is split off, then the "@" shortcuts are tried, then the five
 * fields, and a shape that neither knows gives no text. A recurrence rule goes through
 * rrule_schedule_text, which falls back on the rule as written instead. Cron numbers are read by
 * parse_u32_text, rule numbers by rule_number. schedule_is_frequent looks at the raw cron fields
 * itself, so it also answers for schedules that have no description.
 */
#include "core/messages/schedule_words.h"

#include <array>
#include <map>

#include "base/text.h"

namespace pelko::messages {
namespace {

constexpr std::array<std::string_view, 7> day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

struct ZonedExpression {
    std::optional<std::string_view> zone;
    std::string_view expression;
};

// Both parts are views into `schedule`. "TZ=Europe/Berlin 30 18 * * *" gives the zone
// "Europe/Berlin" and the expression "30 18 * * *"; the zone's name is not checked.
ZonedExpression split_zone(std::string_view schedule) {
    const auto trimmed = text::trim(schedule);
    const auto space = trimmed.find(' ');
    if (space == std::string_view::npos) return {std::nullopt, trimmed};
    const auto first = trimmed.substr(0, space);
    if (!first.starts_with("CRON_TZ=") && !first.starts_with("TZ=")) return {std::nullopt, trimmed};
    return {first.substr(first.find('=') + 1), text::trim(trimmed.substr(space + 1))};
}

// `takes_zone` is false only for "@every", whose interval does not depend on local time. What
// follows is repeated unchecked: "@every 5m" gives "Every 5m".
std::optional<std::string> shortcut(std::string_view expression, bool& takes_zone) {
    takes_zone = true;
    if (expression == "@daily" || expression == "@midnight") return "Every day at 00:00";
    if (expression == "@hourly") return "Every hour";
    if (expression == "@weekly") return "Every Sunday at 00:00";
    if (const auto interval = text::strip_prefix(expression, "@every ")) {
        takes_zone = false;
        return "Every " + std::string(text::trim(*interval));
    }
    return std::nullopt;
}

std::optional<std::string> days_part(std::string_view field) {
    // These fixed spellings come before the list of numbers, which would read "0,6" as Sunday and
    // Saturday and refuse "1-5" as no number.
    if (field == "MON-FRI" || field == "1-5") return "Every weekday";
    if (field == "0,6" || field == "6,0") return "Every weekend day";
    if (field == "*") return "Every day";
    const auto names = weekday_names(field);
    if (!names) return std::nullopt;
    return "Every " + text::join(*names, " and ");
}

std::optional<std::string> describe_fields(std::string_view expression) {
    const auto fields = text::words(expression);
    // Days of the month and months have no wording here, so anything but "*" in them gives none
    // rather than a phrase that leaves a condition out.
    if (fields.size() != 5 || fields[2] != "*" || fields[3] != "*") return std::nullopt;
    const auto minute_field = fields[0], hour_field = fields[1], day_field = fields[4];

    const auto minute = parse_u32_text(minute_field);
    // An hour of "*" must be dealt with before the hour is read as a number: "5 * * * *" gives
    // "Every hour at :05".
    if (minute && hour_field == "*") {
        if (day_field != "*") return std::nullopt;
        return fmt::format("Every hour at :{:02}", *minute);
    }
    if (const auto step = text::strip_prefix(minute_field, "*/")) {
        if (const auto every = parse_u32_text(*step)) {
            if (hour_field != "*" || day_field != "*") return std::nullopt;
            return fmt::format("Every {} minutes", *every);
        }
    }
    const auto hour = parse_u32_text(hour_field);
    if (!minute || !hour) return std::nullopt;
    const auto days = days_part(day_field);
    if (!days) return std::nullopt;
    return fmt::format("{} at {:02}:{:02}", *days, *hour, *minute);
}

bool is_unsettled_field(std::string_view field) {
    return field == "*" || field == "/" || field.find_first_of("/,-") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> describe_schedule(std::string_view schedule) {
    const auto [zone, expression] = split_zone(schedule);
    bool takes_zone = true;
    auto described = shortcut(expression, takes_zone);
    if (!described) described = describe_fields(expression);
    // When shortcut finds nothing it leaves `takes_zone` true, so described fields get their zone
    // too.
    if (described && zone && takes_zone) *described += fmt::format(" ({})", *zone);
    return described;
}

bool schedule_is_frequent(std::string_view schedule) {
    auto words = text::words(schedule);
    // Passes over a leading "TZ=" word; the count of five from there on keeps both reads below in
    // range.
    const auto first_field =
        std::ranges::find_if(words, [](std::string_view word) { return !word.contains('='); });
    if (words.end() - first_field < 5) return false;
    return is_unsettled_field(first_field[0]) || is_unsettled_field(first_field[1]);
}

std::expected<std::uint32_t, NumberError> parse_u32_text(std::string_view text) {
    if (text.empty()) return std::unexpected(NumberError::Empty);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::unexpected(NumberError::InvalidDigit);
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!text::is_ascii_digit(c)) return std::unexpected(NumberError::InvalidDigit);
        value = value * 10 + std::uint64_t(c - '0');
        // Tested after each digit, so `value` is at most 4294967295 before the next one, and ten
        // times that plus 9 fits 64 bits.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(NumberError::Overflow);
    }
    return std::uint32_t(value);
}

std::optional<std::vector<std::string>> weekday_names(std::string_view field) {
    std::vector<std::string> names;
    for (const auto piece : text::split(field, ",")) {
        const auto day = parse_u32_text(piece);
        if (!day) return std::nullopt;
        // Both 0 and 7 give Sunday. Order and repeats stay as in the field.
        names.emplace_back(day_names[*day % 7]);
    }
    return names;
}

namespace {

std::string two_digit_number(std::optional<unsigned> value) {
    return fmt::format("{:02}", value.value_or(0));
}

std::optional<unsigned> rule_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Checked before parsing, so that a second sign or a space gives none whatever parse_number
    // accepts.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return text::is_ascii_digit(c); }))
        return std::nullopt;
    return text::parse_number<unsigned>(text);
}

std::string day_name(std::string_view entry) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> days_by_code = {
        {{"MO", "Mon"},
         {"TU", "Tue"},
         {"WE", "Wed"},
         {"TH", "Thu"},
         {"FR", "Fri"},
         {"SA", "Sat"},
         {"SU", "Sun"}}};
    // Drops a number before the code: "-1FR" becomes "FR" and then "Fri". An unknown code also
    // comes back without its number.
    while (!entry.empty() && (text::is_ascii_digit(entry.front()) || entry.front() == '-'))
        entry.remove_prefix(1);
    for (const auto& [code, name] : days_by_code) {
        if (entry == code) return std::string(name);
    }
    return std::string(entry);
}

std::string every(unsigned interval, std::string_view unit) {
    if (interval == 1) return fmt::format("Every {}", unit);
    return fmt::format("Every {} {}s", interval, unit);
}

}  // namespace

std::string rrule_schedule_text(std::string_view rule) {
    std::string_view rest = rule;
    while (auto stripped = text::strip_prefix(rest, "RRULE:")) rest = *stripped;

    std::map<std::string, std::string_view> parts;
    for (const auto part : text::split(rest, ";")) {
        const auto halves = text::split_first(part, "=");
        if (!halves) continue;
        // Only keys are put in upper case; values are compared as written. A repeated key keeps
        // its last value.
        parts[text::to_upper(halves->before)] = halves->after;
    }
    const auto part = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto found = parts.find(std::string(key));
        if (found == parts.end()) return std::nullopt;
        return found->second;
    };

    const unsigned interval = part("INTERVAL").and_then(rule_number).value_or(1);
    std::string at;
    // A list of hours gets no time, since `at` holds just one. A missing minute reads as 00:
    // "BYHOUR=9" gives " at 09:00".
    if (const auto hour = part("BYHOUR"); hour && !hour->contains(',')) {
        at = fmt::format(" at {}:{}", two_digit_number(rule_number(*hour)),
                         two_digit_number(part("BYMINUTE").and_then(rule_number)));
    }

    const auto frequency = part("FREQ").value_or("");
    if (frequency == "MINUTELY") return every(interval, "minute");
    if (frequency == "HOURLY") return every(interval, "hour");
    if (frequency == "DAILY") return every(interval, "day") + at;
    if (frequency == "MONTHLY") return every(interval, "month") + at;
    if (frequency == "WEEKLY") {
        const auto by_day = part("BYDAY");
        if (!by_day) return every(interval, "week") + at;
        std::vector<std::string> names;
        for (const auto entry : text::split(*by_day, ",")) names.push_back(day_name(entry));
        static const std::vector<std::string> weekdays = {"Mon", "Tue", "Wed", "Thu", "Fri"};
        // The order counts: "MO,TU,WE,TH,FR" matches, while the same days in another order are not
        // called weekdays.
        if (names == weekdays) return "Weekdays" + at;
        if (names.size() == 7) return "Every day" + at;
        // Above an interval of 1 the days are left out: "INTERVAL=2" with "BYDAY=MO,WE" gives
        // "Every 2 weeks".
        if (interval == 1) return "Every " + text::join(names, ", ") + at;
        return every(interval, "week") + at;
    }
    if (rule.empty()) return "No schedule";
    // Any other frequency, or none, shows the whole rule, with the "RRULE:" that was stripped
    // above.
    return std::string(rule);
}

}  // namespace pelko::messages
