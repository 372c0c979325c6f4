/*
 * Gives timestamps and calendar dates their JSON form as strings. Both parsers cut pieces off the
 * front of a view with `take`, which checks only the shape. Whether the numbers make a real time
 * is settled last, by `parse_rfc3339` for a timestamp and by `ok()` for a date. A shape error
 * therefore comes before a range error.
 */
#include "base/json/time.h"

#include "base/json/form.h"
#include "base/text.h"

namespace pelko::json {

namespace {

using Date = std::chrono::year_month_day;

constexpr std::string_view invalid_characters = "input contains invalid characters";
constexpr std::string_view premature_end = "premature end of input";
constexpr std::string_view trailing_input = "trailing input";
constexpr std::string_view out_of_range = "input is out of range";

std::unexpected<Error> fail_with(std::string_view message) {
    return fail(std::string(message));
}

/// Takes from the front of `rest` what fits `pattern`, in which "0" stands for any digit, "T" for
/// what may part a date from a time, and "+" for a sign.
Result<std::string_view> take(std::string_view& rest, std::string_view pattern) {
    const auto fits = [](char character, char wanted) {
        if (wanted == '0') return text::is_ascii_digit(character);
        if (wanted == 'T') return std::string_view("Tt ").contains(character);
        return character == wanted || (wanted == '+' && character == '-');
    };
    for (size_t index = 0; index < pattern.size(); ++index) {
        // The first misfit decides the message: "2025-01" ends too early, while "2025-1-31" has an
        // invalid character where the month's second digit belongs.
        if (index == rest.size()) return fail_with(premature_end);
        if (!fits(rest[index], pattern[index])) return fail_with(invalid_characters);
    }
    // `rest` moves on only after the whole pattern has fitted. The result is a view into the same
    // text, so the pattern may be a temporary.
    const auto taken = rest.substr(0, pattern.size());
    rest.remove_prefix(pattern.size());
    return taken;
}

Result<std::string_view> take_fraction(std::string_view& rest) {
    if (!rest.starts_with('.')) return "";
    const size_t digits = rest.substr(1).find_first_not_of("0123456789");
    // Digits up to the very end, or a bare dot there, leave no room for the zone that must follow.
    if (digits == std::string_view::npos) return fail_with(premature_end);
    // The pattern is made to measure: ".25Z" has two digits and is taken with ".00". For ".Z" the
    // count is raised from 0 to 1, so that `take` fails on the "Z".
    return take(rest, "." + std::string(std::max<size_t>(digits, 1), '0'));
}

Result<std::string_view> take_zone(std::string_view& rest) {
    for (const std::string_view name : {"Z", "UTC"}) {
        if (!text::starts_with_ignoring_ascii_case(rest, name)) continue;
        rest.remove_prefix(name.size());
        // Either name in any case becomes "Z", the spelling that goes into the rebuilt text.
        return "Z";
    }
    return take(rest, "+00:00");
}

/// Beyond RFC 3339, the zone may be spelled "UTC" and may have white space around it.
Result<Timestamp> parse_timestamp(std::string_view rest) {
    const auto date = TRY(take(rest, "0000-00-00"));
    // Drops the separator, which may be "t" or a space; the rebuilt text gets a "T" instead.
    const auto time = TRY(take(rest, "T00:00:00")).substr(1);
    const auto fraction = TRY(take_fraction(rest));
    rest = text::trim(rest);
    const auto zone = TRY(take_zone(rest));
    if (!rest.empty()) return fail_with(trailing_input);
    // Rebuilt in the strict form: "2025-01-31 10:00:00.5 utc" becomes "2025-01-31T10:00:00.5Z".
    const auto parsed = parse_rfc3339(fmt::format("{}T{}{}{}", date, time, fraction, zone));
    if (!parsed) return fail_with(out_of_range);
    return *parsed;
}

Result<Date> parse_date(std::string_view rest) {
    // Dereferences without a check, so it must be given only what `take` has matched as digits.
    const auto number = [](std::string_view digits) { return *text::parse_number<int>(digits); };
    const auto text = TRY(take(rest, "0000-00-00"));
    if (!rest.empty()) return fail_with(trailing_input);
    const Date date = std::chrono::year(number(text.substr(0, 4))) / number(text.substr(5, 2)) /
                      number(text.substr(8, 2));
    // The parts are joined unchecked, so "2025-02-30" gets this far and fails here.
    if (!date.ok()) return fail_with(out_of_range);
    return date;
}

bool read_timestamp(Reader& reader, Timestamp& time) {
    return read_parsed(reader, time, "an RFC 3339 formatted date and time string", parse_timestamp);
}

void write_timestamp(Writer& writer, const Timestamp& time) {
    writer.string(rfc3339(time));
}

bool read_date(Reader& reader, Date& date) {
    return read_parsed(reader, date, "a formatted date string", parse_date);
}

void write_date(Writer& writer, const Date& date) {
    // The padding keeps the shape that `parse_date` takes: the year 987 is written as "0987".
    writer.string(fmt::format("{:04}-{:02}-{:02}", int{date.year()}, unsigned{date.month()},
                              unsigned{date.day()}));
}

}  // namespace

Form json_form(Tag<Timestamp>) {
    return custom<Timestamp, read_timestamp, write_timestamp>();
}

Form json_form(Tag<Date>) {
    return custom<Date, read_date, write_date>();
}

}  // namespace pelko::json
