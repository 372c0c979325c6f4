/*
 * Pins down how cron schedules, recurrence rules and 32-bit numbers are read. The tables pair an
 * input with its exact words. A cron text of a shape that is not known gives nullopt, whereas a
 * recurrence rule that cannot be put into words comes back as it was.
 */
#include "core/messages/schedule_words.h"

#include <gmock/gmock.h>

namespace pelko::test {
namespace {

using namespace messages;

// 0 and 7 both stand for Sunday, and MON-FRI is known as a range though MON alone is not. A zone
// prefix ends up in brackets, except after @every, where an interval has no time of day to place.
TEST(ScheduleWords, DescribeTheShapesThatTheyKnow) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0 9 * * 1-5", "Every weekday at 09:00"},
        {"0 9 * * MON-FRI", "Every weekday at 09:00"},
        {"0 9 * * 1,3,5", "Every Monday and Wednesday and Friday at 09:00"},
        {"0 9 * * 7", "Every Sunday at 09:00"},
        {"0 10 * * 6,0", "Every weekend day at 10:00"},
        {"0 9 * * 1,,3", std::nullopt},
        {"0 9 * * MON", std::nullopt},
        {"CRON_TZ=Europe/Berlin 30 18 * * *", "Every day at 18:30 (Europe/Berlin)"},
        {"*/15 * * * *", "Every 15 minutes"},
        {"*/15 9 * * *", std::nullopt},
        {"5 * * * *", "Every hour at :05"},
        {"5 * * * 1", std::nullopt},
        {"TZ=UTC @every 2h", "Every 2h"},
        {"TZ=UTC @daily", "Every day at 00:00 (UTC)"},
        {"@weekly", "Every Sunday at 00:00"},
        {"0 9 1 * *", std::nullopt},
        {"0 9 * *", std::nullopt},
        {"75 25 * * *", "Every day at 25:75"},
    };
    for (const auto& [schedule, words] : cases)
        EXPECT_EQ(describe_schedule(schedule), words) << schedule;
}

// A range or a list of hours is enough, as is a step in the minutes. The zone prefix must not
// change the answer.
TEST(ScheduleWords, TellWhatRunsMoreThanOnceADay) {
    EXPECT_TRUE(schedule_is_frequent("0 9-17 * * *"));
    EXPECT_TRUE(schedule_is_frequent("*/5 * * * *"));
    EXPECT_TRUE(schedule_is_frequent("TZ=UTC 0 9,12 * * *"));
    EXPECT_FALSE(schedule_is_frequent("0 9 * * *"));
    EXPECT_FALSE(schedule_is_frequent("TZ=UTC 0 9 * * *"));
    EXPECT_FALSE(schedule_is_frequent("@hourly"));
}

// 4294967295 is the largest value of 32 bits; one more is an overflow and does not wrap to 0.
TEST(ScheduleWords, ReadNumbersOf32Bits) {
    EXPECT_EQ(parse_u32_text("+7"), 7u);
    EXPECT_EQ(parse_u32_text("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32_text("4294967296").error(), NumberError::Overflow);
    EXPECT_EQ(parse_u32_text("-1").error(), NumberError::InvalidDigit);
    EXPECT_EQ(parse_u32_text("+").error(), NumberError::InvalidDigit);
    EXPECT_EQ(parse_u32_text("").error(), NumberError::Empty);
}

// Two hours, as in BYHOUR=7,19, leave the time out of the sentence, while one hour without
// BYMINUTE is read as the full hour. Keys may be in small letters but values may not: freq=DAILY
// is understood, FREQ=daily is returned unchanged.
TEST(RecurrenceRules, ReadAsShortSentences) {
    const std::pair<const char*, const char*> cases[] = {
        {"RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9;BYMINUTE=0", "Weekdays at 09:00"},
        {"FREQ=WEEKLY;BYDAY=MO,WE;BYHOUR=7,19", "Every Mon, Wed"},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=FR;BYHOUR=18", "Every 2 weeks at 18:00"},
        {"FREQ=WEEKLY;BYDAY=1MO,-1FR", "Every Mon, Fri"},
        {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;BYHOUR=8", "Every day at 08:00"},
        {"FREQ=HOURLY;BYMINUTE=15", "Every hour"},
        {"FREQ=MINUTELY;INTERVAL=+30", "Every 30 minutes"},
        {"freq=DAILY;byhour=6;byminute=5", "Every day at 06:05"},
        {"FREQ=daily", "FREQ=daily"},
        {"FREQ=YEARLY", "FREQ=YEARLY"},
        {"", "No schedule"},
    };
    for (const auto& [rule, sentence] : cases)
        EXPECT_EQ(rrule_schedule_text(rule), sentence) << rule;
}

}  // namespace
}  // namespace pelko::test
