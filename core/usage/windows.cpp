#include "core/usage/windows.h"

#include <algorithm>

#include "base/text.h"
#include "base/utility.h"

namespace pelko::usage {
namespace {

std::string label_of(std::string_view name, std::optional<std::string_view> window_label) {
    const auto whole =
        window_label ? fmt::format("{} · {}", name, *window_label) : std::string(name);
    return std::string(text::first_chars(whole, most_label_chars));
}

bool has_ended(const UsageWindow& window, std::int64_t now) {
    return window.resets_at && *window.resets_at <= now;
}

/// A window of that length is there already; among those of unknown length, any one.
bool has_length_of(std::span<const UsageWindow> windows, const UsageWindow& window) {
    return contains(windows, window.minutes, &UsageWindow::minutes);
}

/// A report of a run that is not newer than the account's stamp may be out of date.
const std::vector<claude::UsageLimitEntry>* fresh_report(const AccountRow& account,
                                                         const ClaudeProbe& probe,
                                                         const claude::RecordedUsage& recorded) {
    if (recorded.stamp >= probe.run) return nullptr;
    return lookup(probe.reports, account.id);
}

}  // namespace

void sort_usage_windows(std::vector<UsageWindow>& windows) {
    std::ranges::stable_sort(windows, [](const UsageWindow& a, const UsageWindow& b) {
        return a.minutes.has_value() < b.minutes.has_value() ||
               (a.minutes && b.minutes && *a.minutes < *b.minutes);
    });
}

std::vector<AgentUsage> merge_usage_windows(const AccountRow& account, const ClaudeProbe& probe,
                                            const claude::RecordedUsage& recorded,
                                            std::int64_t now) {
    if (account.status == SignInStatus::Missing || account.status == SignInStatus::SignedOut) {
        return {{AgentKind::Claude, label_of(account.name, std::nullopt), UsageStatus::SignedOut}};
    }

    std::vector<UsageWindow> windows;
    std::vector<AgentUsage> scoped;
    if (const auto* report = fresh_report(account, probe, recorded)) {
        for (const auto& [window, label] : *report) {
            if (has_ended(window, now)) continue;
            if (label) {
                scoped.push_back({AgentKind::Claude,
                                  label_of(account.name, *label),
                                  UsageStatus::Reported,
                                  {window}});
            } else {
                windows.push_back(window);
            }
        }
    }
    for (const auto& window : recorded.windows) {
        // A window of unknown end may be long over.
        if (!window.resets_at || has_ended(window, now) || has_length_of(windows, window)) continue;
        windows.push_back(window);
    }
    sort_usage_windows(windows);

    if (windows.empty() && !scoped.empty() && !account.out_of_usage) return scoped;
    const auto status = account.out_of_usage ? UsageStatus::Exhausted
                        : windows.empty()    ? UsageStatus::Unavailable
                                             : UsageStatus::Reported;
    std::vector<AgentUsage> lines{
        {AgentKind::Claude, label_of(account.name, std::nullopt), status, std::move(windows)}};
    lines.insert(lines.end(), std::move_iterator(scoped.begin()), std::move_iterator(scoped.end()));
    return lines;
}

}  // namespace pelko::usage
