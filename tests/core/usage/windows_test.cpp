/*
 * Checks how a fresh report and the recorded windows of one account are merged into the lines that
 * are shown. The small builders below make the account, the probe and the expected line, so that a
 * test spells out just the values it is about. Times are plain numbers around a fixed now, and the
 * run number decides whether a report is newer than the record.
 */
#include "core/usage/windows.h"

#include <gmock/gmock.h>

namespace pelko::usage {
namespace {

using claude::RecordedUsage;
using claude::UsageLimitEntry;
using testing::ElementsAre;

constexpr std::int64_t now = 1'000'000;
constexpr std::uint64_t run = 7;

UsageWindow window(std::optional<std::uint32_t> minutes, std::uint8_t used,
                   std::optional<std::int64_t> resets_at) {
    // The last field puts the reading a minute before now.
    return {minutes, used, resets_at, now - 60};
}

AccountRow account(SignInStatus status = SignInStatus::SignedIn, bool out_of_usage = false) {
    return {.id = "a", .name = "Work", .status = status, .out_of_usage = out_of_usage};
}

ClaudeProbe probe(std::vector<UsageLimitEntry> report) {
    // The key has to be the id that account() gives, or the report would belong to another
    // account.
    return {.reports = {{"a", std::move(report)}}, .run = run};
}

AgentUsage line(std::string label, UsageStatus status, std::vector<UsageWindow> windows = {}) {
    return {AgentKind::Claude, std::move(label), status, std::move(windows)};
}

TEST(UsageWindows, FreshWindowsThatHaveNotEndedComeFirstAndRecordedOnesFillTheGaps) {
    const auto session = window(300, 40, now + 1);
    const auto week = window(10080, 10, now + 3600);
    const auto open_ended = window(std::nullopt, 5, std::nullopt);
    // Stamp 6 is older than run 7, so the fresh report counts. Of the recorded windows, the
    // 60-minute one ends exactly at now and is over, and the 120-minute one has no reset time.
    // Neither is used, even in the second merge, where no fresh window has its length.
    const RecordedUsage recorded{
        .stamp = run - 1,
        .windows = {window(300, 90, now + 50), window(60, 1, now), window(120, 1, std::nullopt),
                    window(std::nullopt, 3, now + 9)}};

    // The 600-minute window ends at now and is dropped, while the session, one second longer,
    // stays. The fresh windows of 300 minutes and of no length displace the recorded 90 and 3
    // percent. The result is sorted by length, with no length first.
    const auto merged = merge_usage_windows(
        account(), probe({{week}, {window(600, 1, now)}, {session}, {open_ended}}), recorded, now);
    EXPECT_THAT(merged,
                ElementsAre(line("Work", UsageStatus::Reported, {open_ended, session, week})));

    // Without a fresh window of that length, a recorded one fills in.
    EXPECT_THAT(merge_usage_windows(account(), probe({{week}}), recorded, now),
                ElementsAre(line("Work", UsageStatus::Reported,
                                 {recorded.windows[3], recorded.windows[0], week})));
}

// Stamp and run are both 7, so the report's 10080-minute window is ignored and the recorded one
// stands alone. With neither source the line is Unavailable, unless the account is known to be out
// of usage, which gives Exhausted even when its sign-in is Unknown.
TEST(UsageWindows, AReportOfARunThatIsNotNewerThanTheStampIsDropped) {
    const RecordedUsage recorded{.stamp = run, .windows = {window(300, 90, now + 50)}};
    EXPECT_THAT(merge_usage_windows(account(), probe({{window(10080, 1, now + 9)}}), recorded, now),
                ElementsAre(line("Work", UsageStatus::Reported, recorded.windows)));
    EXPECT_THAT(merge_usage_windows(account(), {}, {}, now),
                ElementsAre(line("Work", UsageStatus::Unavailable)));
    EXPECT_THAT(merge_usage_windows(account(SignInStatus::Unknown, true), {}, {}, now),
                ElementsAre(line("Work", UsageStatus::Exhausted)));
}

TEST(UsageWindows, ASignedOutAccountShowsOnlyThat) {
    // Both sources hold a window that is still open, so it is the status that hides them.
    for (const auto status : {SignInStatus::SignedOut, SignInStatus::Missing}) {
        EXPECT_THAT(merge_usage_windows(account(status), probe({{window(300, 1, now + 9)}}),
                                        {.windows = {window(300, 2, now + 9)}}, now),
                    ElementsAre(line("Work", UsageStatus::SignedOut)));
    }
}

TEST(UsageWindows, ALimitOnOneModelIsALineOfItsOwn) {
    const auto opus = window(10080, 30, now + 9);
    const auto sonnet = window(10080, 20, std::nullopt);
    const auto report = probe({{opus, "Opus"}, {sonnet, "Sonnet"}});
    EXPECT_THAT(merge_usage_windows(account(), report, {}, now),
                ElementsAre(line("Work · Opus", UsageStatus::Reported, {opus}),
                            line("Work · Sonnet", UsageStatus::Reported, {sonnet})));
    // The account has no window of its own here, so it gets no line above. Being out of usage
    // gives it one, placed before those of the models.
    EXPECT_THAT(merge_usage_windows(account(SignInStatus::SignedIn, true), report, {}, now),
                ElementsAre(line("Work", UsageStatus::Exhausted),
                            line("Work · Opus", UsageStatus::Reported, {opus}),
                            line("Work · Sonnet", UsageStatus::Reported, {sonnet})));
}

TEST(UsageWindows, LabelsAreCutToWholeCharacters) {
    auto long_named = account();
    // The limit is 96 characters, not bytes: 94 and the two "é" fill it, and "€" would be the
    // 97th. The model's name then finds no room.
    long_named.name = std::string(94, 'x') + "éé€";
    const auto merged =
        merge_usage_windows(long_named, probe({{window(300, 1, now + 9), "Opus"}}), {}, now);
    EXPECT_EQ(merged.at(0).label, std::string(94, 'x') + "éé");
    EXPECT_EQ(merge_usage_windows(long_named, {}, {}, now).at(0).label,
              std::string(94, 'x') + "éé");

    // Leaves room for four characters, which the separator with its spaces and the "O" take up.
    long_named.name = std::string(92, 'x');
    EXPECT_EQ(merge_usage_windows(long_named, probe({{window(300, 1, now + 9), "Opus"}}), {}, now)
                  .at(0)
                  .label,
              std::string(92, 'x') + " · O");
}

TEST(UsageWindows, SortingKeepsTheOrderOfEqualLengths) {
    // The percentages serve as marks here: 3 and 5 have no length, 2 and 4 share 300 minutes, and
    // each pair must keep its order.
    std::vector windows{window(10080, 1, 1), window(300, 2, 1), window(std::nullopt, 3, 1),
                        window(300, 4, 1), window(std::nullopt, 5, 1)};
    sort_usage_windows(windows);
    std::vector<int> used;
    for (const auto& each : windows) used.push_back(each.used_percent);
    EXPECT_THAT(used, ElementsAre(3, 5, 2, 4, 1));
}

}  // namespace
}  // namespace pelko::usage
