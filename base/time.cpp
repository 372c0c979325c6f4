/*
 * Converts between timestamps, Unix counts, RFC 3339 text and local time. Formatting splits a time
 * into whole seconds, which go through `strftime_l`, and a fraction that is appended separately.
 * Parsing runs a `FieldReader` over the text and checks for mismatches once, at the end. Counts
 * that come in are limited to the range that a timestamp can hold, and cctz supplies the rules of
 * the local time zone.
 */
#include "base/time.h"

#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <algorithm>
#include <clocale>
#include <ctime>

#include "base/text.h"

namespace pelko {
namespace {

using namespace std::chrono;

/// The last whole second that leaves room for a fraction.
constexpr int64_t latest_second = duration_cast<seconds>(Duration::max()).count() - 1;

int64_t nanoseconds_of(Timestamp time) {
    // `floor` rounds towards the past, so the fraction is never negative: a quarter second before
    // 1970 is second -1 plus 750 million nanoseconds.
    return (time - floor<seconds>(time)).count();
}

std::string format_shifted(std::string_view format, Timestamp time, seconds utc_offset) {
    static const locale_t english = newlocale(LC_TIME_MASK, "C", nullptr);
    // The offset is added beforehand because `gmtime_r` applies no zone; `tm_gmtoff` then lets the
    // format print it.
    const time_t shifted = unix_seconds(time) + utc_offset.count();
    tm fields{};
    gmtime_r(&shifted, &fields);
    fields.tm_gmtoff = utc_offset.count();
    char text[256];
    // `strftime_l` returns 0 when the result does not fit, which gives an empty string.
    return {text, strftime_l(text, sizeof text, std::string(format).c_str(), &fields, english)};
}

seconds local_offset(Timestamp time) {
    return seconds(cctz::local_time_zone().lookup(floor<seconds>(time)).offset);
}

/// Takes the fields of a date and time off the front of a text, and remembers any mismatch.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : rest_(text) {}

    // After any mismatch this gives 0, so the caller can go on reading. Parsing as unsigned
    // refuses a sign, and a field cut short by the end of the text fails on its size.
    int number(size_t digits, int most) {
        const auto field = rest_.substr(0, digits);
        rest_.remove_prefix(field.size());
        const auto value = text::parse_number<unsigned>(field);
        valid_ &= field.size() == digits && value && *value <= unsigned(most);
        return valid_ ? int(*value) : 0;
    }

    bool accept(std::string_view choices) {
        if (rest_.empty() || !choices.contains(rest_.front())) return false;
        rest_.remove_prefix(1);
        return true;
    }

    void expect(std::string_view choices) { valid_ &= accept(choices); }

    Duration fraction() {
        if (!accept(".")) return {};
        Duration total{};
        Duration place = 100ms;
        // At least one digit must follow the point. ".25" adds 200 ms and 50 ms; once `place` has
        // shrunk to zero, further digits are consumed without effect.
        do {
            total += number(1, 9) * place;
            place /= 10;
        } while (!rest_.empty() && text::is_ascii_digit(rest_.front()));
        return total;
    }

    seconds offset() {
        if (accept("Zz")) return {};
        // The sign is looked at before `expect` consumes it, and applies to hours and minutes
        // alike: "-05:30" is minus 330 minutes.
        const int sign = rest_.starts_with('-') ? -1 : 1;
        expect("+-");
        const hours whole(number(2, 23));
        expect(":");
        return sign * (whole + minutes(number(2, 59)));
    }

    bool matched_all() const { return valid_ && rest_.empty(); }

private:
    std::string_view rest_;
    bool valid_ = true;
};

}  // namespace

int64_t unix_ms(Timestamp time) {
    // Rounds down also before 1970: one nanosecond before it is -1, not 0.
    return floor<milliseconds>(time).time_since_epoch().count();
}

int64_t unix_seconds(Timestamp time) {
    return floor<seconds>(time).time_since_epoch().count();
}

Timestamp from_unix_ms(int64_t count) {
    // A count out of range becomes the nearest limit; `exact_unix_ms` reports it instead.
    return Timestamp(milliseconds(std::clamp(count, -latest_second * 1000, latest_second * 1000)));
}

std::optional<Timestamp> exact_unix_ms(int64_t count) {
    if (count < -latest_second * 1000 || count > latest_second * 1000) return std::nullopt;
    return from_unix_ms(count);
}

Timestamp from_unix_seconds(int64_t count) {
    return Timestamp(seconds(std::clamp(count, -latest_second, latest_second)));
}

std::optional<Timestamp> exact_unix_seconds(int64_t count) {
    if (count < -latest_second || count > latest_second) return std::nullopt;
    return from_unix_seconds(count);
}

std::string rfc3339_ms(Timestamp time) {
    return fmt::format("{}.{:03}Z", format_utc("%FT%T", time), nanoseconds_of(time) / 1'000'000);
}

std::string rfc3339(Timestamp time) {
    // Zeros go in groups of three: ".250000000" ends as ".250", and a whole second leaves just
    // ".", which is dropped.
    std::string fraction = fmt::format(".{:09}", nanoseconds_of(time));
    while (fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
    return format_utc("%FT%T", time) + (fraction == "." ? "" : fraction) + 'Z';
}

std::string file_name_stamp(Timestamp time) {
    return fmt::format("{}.{:03}Z", format_utc("%Y%m%dT%H%M%S", time),
                       nanoseconds_of(time) / 1'000'000);
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
    FieldReader reader(text);
    const year in_year(reader.number(4, 9999));
    reader.expect("-");
    const month in_month(reader.number(2, 12));
    reader.expect("-");
    const year_month_day date(in_year, in_month, day(reader.number(2, 31)));
    reader.expect("Tt ");
    seconds time = hours(reader.number(2, 23));
    reader.expect(":");
    time += minutes(reader.number(2, 59));
    reader.expect(":");
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    time += seconds(reader.number(2, 60));
    const Duration fraction = reader.fraction();
    // Local time minus its offset is UTC: 12:00 at +02:00 is 10:00.
    time -= reader.offset();
    // The field limits alone would pass February 30 or month 0; `date.ok()` refuses them.
    if (!reader.matched_all() || !date.ok()) return std::nullopt;
    // The fraction is added after the limiting, in the room that `latest_second` leaves for it.
    return from_unix_seconds((sys_days(date) + time).time_since_epoch().count()) + fraction;
}

std::string format_utc(std::string_view format, Timestamp time) {
    return format_shifted(format, time, 0s);
}

LocalTime to_local(Timestamp time) {
    return LocalTime(seconds(unix_seconds(time)) + local_offset(time));
}

LocalOccurrence from_local(LocalTime time) {
    const auto found =
        cctz::local_time_zone().lookup(cctz::civil_second(1970) + time.time_since_epoch().count());
    // A time skipped when clocks go forward never occurs. One repeated when they go back has two
    // instants, `pre` being the earlier; otherwise both are the same.
    if (found.kind == cctz::time_zone::civil_lookup::SKIPPED) return {};
    return {.earliest = from_unix_seconds(found.pre.time_since_epoch().count()),
            .latest = from_unix_seconds(found.post.time_since_epoch().count())};
}

}  // namespace pelko
