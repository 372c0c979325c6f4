/*
 * Checks that times are read from RFC 3339 text and written back in UTC, and that local times are
 * resolved where the clock changes. Bad text gives no value, and a local time may have none, one
 * or two.
 */
#include "base/time.h"

#include <gmock/gmock.h>

#include "base/utility.h"

namespace pelko::test {
namespace {

TEST(Time, ReadsAndWritesRfc3339) {
    // Fractions are written with 3, 6 or 9 digits, whichever loses nothing, and a tenth digit is
    // dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-06-01T12:00:00+02:00", "2025-06-01T10:00:00Z"},
        {"2025-06-01t10:00:00.5z", "2025-06-01T10:00:00.500Z"},
        {"2025-06-01 10:00:00.00012-00:30", "2025-06-01T10:30:00.000120Z"},
        {"1969-12-31T23:59:59.1234567891Z", "1969-12-31T23:59:59.123456789Z"},
    };
    for (const auto& [read, written] : cases)
        EXPECT_EQ(rfc3339(parse_rfc3339(read).value()), written);
    EXPECT_EQ(rfc3339_ms(from_unix_ms(5)), "1970-01-01T00:00:00.005Z");
    // Signed 64-bit nanoseconds since 1970 run out in 2262, so a wrapped year 9999 would compare
    // as earlier than 2200.
    EXPECT_GT(parse_rfc3339("9999-01-01T00:00:00.9Z"), parse_rfc3339("2200-01-01T00:00:00Z"));

    for (const char* bad :
         {"", "2025-06-01", "2025-06-01T10:00:00", "2025-02-30T10:00:00Z", "2025-06-01T24:00:00Z",
          "2025-06-01T10:00:00.Z", "2025-06-01T10:00:00Z "}) {
        EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
    }
}

TEST(Time, KnowsSkippedAndRepeatedLocalTimes) {
    using namespace std::chrono;
    setenv("TZ", "Europe/Berlin", true);
    const Finally restore([] { unsetenv("TZ"); });

    EXPECT_FALSE(from_local(local_days(2025y / March / 30) + 2h + 30min).earliest);

    const LocalTime twice = local_days(2025y / October / 26) + 2h + 30min;
    // Clocks go back from 03:00 to 02:00 that night, so 02:30 comes first at +02:00 and again at
    // +01:00, one hour apart.
    const auto [earliest, latest] = from_local(twice);
    EXPECT_EQ(rfc3339(earliest.value()), "2025-10-26T00:30:00Z");
    EXPECT_EQ(rfc3339(latest.value()), "2025-10-26T01:30:00Z");
    EXPECT_EQ(to_local(*latest), twice);
}

}  // namespace
}  // namespace pelko::test
