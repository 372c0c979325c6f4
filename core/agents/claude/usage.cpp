/*
 * Gathers an account's usage limits along two paths that share one plausibility check. The first
 * runs Claude Code with `/usage` and parses the JSON lines it prints into entries, which go back
 * to the caller and are not stored here. The second takes a rate limit event met in passing and
 * keeps its windows in the account's state, under the auth mutex. Runs are numbered, and those
 * numbers decide whether an event still belongs to the account as it is signed in now. A snapshot
 * of the stored windows carries such a number, so that a report can be judged in the same way.
 */
#include "core/agents/claude/usage.h"

#include <cmath>

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/claude/choices.h"
#include "core/agents/claude/runtime.h"

namespace pelko::claude {
namespace {

/// A usage report of a run numbered up to this one may not be the account's as it is now. A check
/// that finds it still signed in, or learns nothing, changes nothing of that: only a sign-out and a
/// sign-in do.
std::uint64_t report_stamp(const AccountState& account) {
    return std::max(account.last_signed_out_run, account.last_run_before_sign_in);
}

constexpr auto report_time = 8s;
constexpr size_t most_limits = 16;
constexpr std::uint32_t session_minutes = 5 * 60;
constexpr std::uint32_t week_minutes = 7 * 24 * 60;
constexpr std::int64_t latest_reset_seconds = 366 * 24 * 3600;

/// Nothing for figures that cannot be right.
std::optional<UsageWindow> plausible_window(std::uint32_t minutes, std::optional<double> percent,
                                            std::optional<std::int64_t> resets_at, Timestamp now) {
    // A missing percentage or one outside 0 to 100 drops the window, which also keeps the rounded
    // value within eight bits. A missing reset time is accepted, but a given one must lie after
    // now and at most 366 days ahead.
    const auto seconds = unix_seconds(now);
    if (!percent || *percent < 0 || *percent > 100) return std::nullopt;
    if (resets_at && (*resets_at <= seconds || *resets_at > seconds + latest_reset_seconds))
        return std::nullopt;
    return UsageWindow{minutes, std::uint8_t(std::lround(*percent)), resets_at, seconds};
}

std::optional<std::string> scope_label(const json::Value& scope) {
    std::vector<std::string> names;
    for (const auto* key : {"model", "surface"}) {
        if (auto name = clean_text(scope[key]["display_name"])) names.push_back(*std::move(name));
    }
    return text::non_empty(text::join(names, " · "));
}

std::optional<UsageLimitEntry> parse_usage_limit(const json::Value& limit, Timestamp now) {
    const auto kind = limit["kind"].string_or();
    // A scoped limit that names neither model nor surface gets no label, and the next check then
    // drops it, so it can't pass for the limit on the whole account.
    const auto label = kind == "weekly_scoped" ? scope_label(limit["scope"]) : std::nullopt;
    if (!label && !is_one_of(kind, {"session", "weekly_all"})) return std::nullopt;

    const auto resets_at = parse_rfc3339(limit["resets_at"].string_or()).transform(unix_seconds);
    // A null reset time is allowed, while one that is there but can't be parsed rejects the whole
    // limit.
    if (!resets_at && !limit["resets_at"].is_null()) return std::nullopt;
    const auto window = plausible_window(kind == "session" ? session_minutes : week_minutes,
                                         limit["percent"].as_double(), resets_at, now);
    if (!window) return std::nullopt;
    return UsageLimitEntry{*window, label};
}

std::optional<UsageWindow> event_window(const json::Value& info, std::string_view key,
                                        std::uint32_t minutes) {
    const auto* source = info["unifiedWindows"].find(key);
    // Without an entry of its own under the key, the window is read from the event's top level,
    // but only if the event says it is about that key.
    if (!source && info["rateLimitType"].as_string() == key) source = &info;
    const auto resets_at = source ? (*source)["resetsAt"].as_int() : std::nullopt;
    if (!resets_at) return std::nullopt;
    // Events give a share where reports give a percentage: 0.42 becomes 42.
    const auto percent =
        (*source)["utilization"].as_double().transform([](double share) { return share * 100; });
    return plausible_window(minutes, percent, resets_at, wall_now());
}

}  // namespace

std::vector<UsageLimitEntry> claude_usage_report(Core& core, const Path& program,
                                                 const std::optional<Path>& account_folder) {
    auto command = claude_query_command(core, program, account_folder);
    if (account_folder) {
        // Only the account's own sign-in is to count.
        command.unset = {"CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"};
        for (const auto& name : command.unset) command.environment.erase(name);
    }
    command.arguments = {"--print",
                         "--safe-mode",
                         "--restricted",
                         "--strict-mcp-config",
                         "--no-session-persistence",
                         "--settings",
                         R"({"disableAllHooks":true})",
                         "--tools",
                         "",
                         "--max-turns",
                         "0",
                         "--output-format",
                         "stream-json",
                         "--verbose",
                         "/usage"};
    const auto run = run_program(std::move(command), {.input = "", .timeout = report_time});
    // A failed run looks the same to the caller as a report without limits.
    if (!run || !run->status.succeeded()) return {};
    return parse_usage_report(run->output, wall_now());
}

std::vector<UsageLimitEntry> parse_usage_report(std::string_view output, Timestamp now) {
    std::vector<UsageLimitEntry> entries;
    for (const auto line : text::lines(output)) {
        // A line that isn't JSON becomes null, fails the type check below and is skipped.
        const auto message = json::parse(line).value_or(nullptr);
        const auto& limits = message["usage_report"]["rate_limits"]["limits"];
        if (message["type"].string_or() != "assistant" || !limits.is_array()) continue;
        for (const auto& limit : limits.elements() | std::views::take(most_limits)) {
            if (auto entry = parse_usage_limit(limit, now)) entries.push_back(*std::move(entry));
        }
        // Only the first message with a list of limits counts, even if none of them was usable.
        break;
    }
    return entries;
}

void record_rate_limit_windows(Core& core, std::string_view account_id, std::uint64_t run,
                               const json::Value& event) {
    auto& auth = core.claude->auth;
    std::lock_guard lock(auth.mutex);
    auto* account = lookup(auth.states, account_id);
    // With 7 as the last applied run and 9 as the last before the sign-in, an event of run 9 is
    // dropped and one of run 10 is kept.
    if (!account || run <= std::max(account->last_applied_run, account->last_run_before_sign_in))
        return;

    const auto& info = event["rate_limit_info"];
    auto& windows = account->observed_windows;
    for (const auto& fresh : {event_window(info, "five_hour", session_minutes),
                              event_window(info, "seven_day", week_minutes)}) {
        // A window that the event lacks, or gives implausibly, leaves the stored one of that
        // length in place. A fresh one replaces it, so there is at most one of each length after
        // it.
        if (!fresh) continue;
        std::erase_if(windows,
                      [&](const UsageWindow& old) { return old.minutes == fresh->minutes; });
        windows.push_back(*fresh);
    }
    std::ranges::sort(windows, {}, &UsageWindow::minutes);
}

ById<RecordedUsage> recorded_usage(Core& core) {
    ById<RecordedUsage> recorded;
    auto& auth = core.claude->auth;
    // Held over the whole loop, so that each stamp matches the windows beside it.
    std::lock_guard lock(auth.mutex);
    for (const auto& [id, account] : auth.states) {
        recorded.emplace(id, RecordedUsage{report_stamp(account), account.observed_windows});
    }
    return recorded;
}

}  // namespace pelko::claude
