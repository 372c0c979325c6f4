/*
 * Turns Codex's replies about limits and sign-in into usage rows. A window with implausible
 * figures is dropped, not clamped, and a limit left without windows gets no row of its own. The
 * sign-in has three answers, yes, no and unknown, and only a definite no makes a signed-out row.
 */
#include "core/agents/codex/rate_limits.h"

#include <cmath>
#include <ranges>

#include "base/text.h"

namespace pelko::codex {

namespace {

constexpr size_t most_limits = 16;
constexpr size_t label_limit_chars = 96;
constexpr std::chrono::seconds furthest_reset = std::chrono::days(366);
constexpr std::string_view plan_label = "ChatGPT";

std::optional<UsageWindow> codex_rate_limit_window(const json::Value& reported, int64_t now) {
    const auto used = reported["usedPercent"].as_double();
    const auto resets_at = reported["resetsAt"].as_int();
    if (!used || *used < 0 || *used > 100) return std::nullopt;
    // A missing reset time is accepted. One that is given must lie after `now` and at most 366
    // days (31,622,400 seconds) ahead.
    if (resets_at && (*resets_at <= now || *resets_at > now + furthest_reset.count())) {
        return std::nullopt;
    }
    // The range check above makes the cast fit: 99.5 rounds to 100, the highest value possible.
    UsageWindow window{.used_percent = static_cast<uint8_t>(std::lround(*used)),
                       .resets_at = resets_at,
                       .observed_at = now};
    const auto minutes = reported["windowDurationMins"].as_uint().value_or(0);
    // A length that is missing, zero or too large for 32 bits costs only the length; the window is
    // kept.
    if (minutes > 0 && std::in_range<uint32_t>(minutes)) window.minutes = minutes;
    return window;
}

AgentUsage usage_row(std::string_view label, const json::Value& limit, Timestamp now) {
    AgentUsage row{AgentKind::Codex, std::string(text::first_chars(label, label_limit_chars))};
    for (const auto name : {"primary", "secondary"}) {
        if (auto window = codex_rate_limit_window(limit[name], unix_seconds(now))) {
            row.windows.push_back(*window);
        }
    }
    row.status = row.windows.empty() ? UsageStatus::Unavailable : UsageStatus::Reported;
    return row;
}

}  // namespace

std::vector<AgentUsage> codex_usage_rows(const json::Value& result, Timestamp now) {
    std::vector<AgentUsage> rows;
    const auto limits = result["rateLimitsByLimitId"].members();
    // The cap counts limits looked at, not rows made: a 17th is ignored even if the first 16 gave
    // none.
    for (const auto& [id, limit] : limits | std::views::take(most_limits)) {
        auto row =
            usage_row(id == "codex" ? plan_label : limit["limitName"].string_or(id), limit, now);
        if (!row.windows.empty()) rows.push_back(std::move(row));
    }
    // Pushed even without windows, as `Unavailable`, so the result is never empty.
    if (rows.empty()) rows.push_back(usage_row(plan_label, result["rateLimits"], now));
    return rows;
}

AgentUsage unread_usage_row() {
    return {.agent = AgentKind::Codex, .status = UsageStatus::Unavailable};
}

std::optional<bool> codex_sign_in_of(const std::optional<json::Value>& account) {
    // Without a sign-in Codex names no account, and tells whether its provider needs one: one
    // that needs none, as a model served on the user's own computer, has no limits to read.
    if (!account || !account->has("account")) return std::nullopt;
    if (!(*account)["account"].is_null()) return true;
    if ((*account)["requiresOpenaiAuth"].is_true()) return false;
    return std::nullopt;
}

std::optional<AgentUsage> signed_out_usage_row(const std::optional<json::Value>& account) {
    // An empty optional also differs from `false`, so an unknown sign-in gives no row either.
    if (codex_sign_in_of(account) != false) return std::nullopt;
    return AgentUsage{.agent = AgentKind::Codex, .status = UsageStatus::SignedOut};
}

}  // namespace pelko::codex
