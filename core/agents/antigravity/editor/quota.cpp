/*
 * Turns the language server's quota answers into usage records. There are two sources: the quota
 * summary, with its groups of time buckets, and the model configuration, with one quota for each
 * model. Both pass each entry through `read_quota`, which drops what it cannot trust, and both cap
 * the list at the end. The work between is naming: buckets are gathered by window length, and
 * models by the widest name that is true of them all.
 */
#include "core/agents/antigravity/editor/quota.h"

#include <cmath>

#include "base/text.h"
#include "base/utility.h"
#include "core/records/choices.h"

namespace pelko::antigravity {
namespace {

constexpr size_t record_limit = 32;
constexpr size_t label_limit = 96;
constexpr Duration reset_horizon = std::chrono::days(366);
constexpr auto nameless_label = "Model quota";

struct Quota {
    double remaining = 0;
    UsageWindow window;
    bool operator==(const Quota&) const = default;
};

std::optional<Quota> read_quota(const json::Value& entry, Timestamp now) {
    const auto remaining = entry["remainingFraction"].as_double();
    if (!remaining || *remaining < 0 || *remaining > 1 || entry["disabled"].is_true())
        return std::nullopt;

    // The range check above keeps the result within 0 to 100, so it fits the byte: 0.25 remaining
    // gives 75 used.
    UsageWindow window{.used_percent = uint8_t(std::lround((1 - *remaining) * 100)),
                       .observed_at = unix_seconds(now)};
    // A null reset time is accepted and leaves the window without one. A time that cannot be read,
    // has passed or lies beyond the horizon discards the whole entry.
    if (!entry["resetTime"].is_null()) {
        const auto reset = parse_rfc3339(entry["resetTime"].string_or());
        if (!reset || *reset <= now || *reset > now + reset_horizon) return std::nullopt;
        window.resets_at = unix_seconds(*reset);
    }
    return Quota{*remaining, window};
}

AgentUsage reported(std::string_view label, std::vector<UsageWindow> windows) {
    return {AgentKind::Antigravity, std::string(text::first_chars(label, label_limit)),
            UsageStatus::Reported, std::move(windows)};
}

std::vector<AgentUsage> limited(std::vector<AgentUsage> records) {
    // The minimum matters, as resizing a shorter list to the limit would pad it with blank
    // records.
    records.resize(std::min(records.size(), record_limit));
    return records;
}

std::optional<uint32_t> window_minutes(const json::Value& bucket) {
    const auto id = bucket["bucketId"].string_or();
    // The first of the three names that is recognised decides. The last is the end of the id, "5h"
    // for "x-5h"; without a hyphen, `rfind` gives npos, which plus one wraps to 0 and so takes the
    // whole id.
    for (const auto name : {bucket["window"].string_or(), bucket["displayName"].string_or(),
                            id.substr(id.rfind('-') + 1)}) {
        const auto word = text::ascii_lower(text::trim(name));
        if (is_one_of(word,
                      {"5h", "five_hour", "5-hour limit remaining", "five hour limit remaining"})) {
            return 5 * 60;
        }
        if (is_one_of(word, {"7d", "weekly", "seven_day", "weekly limit remaining"}))
            return 7 * 24 * 60;
    }
    return std::nullopt;
}

/// A record with one window of each known length, then a record for each other bucket.
std::vector<AgentUsage> read_group(std::string_view name, const json::Value& buckets,
                                   Timestamp now) {
    std::vector<UsageWindow> windows;
    std::vector<AgentUsage> records;
    for (const auto& bucket : buckets.elements()) {
        const auto quota = read_quota(bucket, now);
        if (!quota) continue;
        UsageWindow window = quota->window;
        window.minutes = window_minutes(bucket);
        // The first bucket of each known length goes into the group's shared record. A later one
        // of the same length gets a record of its own if it differs, and is dropped if it is an
        // exact repeat.
        if (window.minutes && !contains(windows, window.minutes, &UsageWindow::minutes)) {
            windows.push_back(window);
        } else if (!contains(windows, window)) {
            const auto own_name = text::non_blank(bucket["displayName"].as_string());
            records.push_back(
                reported(fmt::format("{} · {}", name, own_name.value_or("Quota")), {window}));
        }
    }
    // Shorter windows come first, 300 minutes before 10080, and the group's shared record goes
    // ahead of those for single buckets.
    std::ranges::sort(windows, {}, &UsageWindow::minutes);
    if (!windows.empty()) records.insert(records.begin(), reported(name, std::move(windows)));
    return records;
}

struct ModelQuota {
    std::string name;
    /// The wider names that it may go by, the widest first.
    std::vector<std::string> groups;
    Quota quota;
};

std::optional<std::string> family_of(std::string_view name) {
    // Only the first word counts, up to a space, hyphen or underscore: "gpt-x" gives "gpt". A name
    // without any of these is taken whole.
    const auto word = text::ascii_lower(name.substr(0, name.find_first_of(" -_")));
    if (word == "gpt" || word == "claude") return "Claude and GPT models";
    if (word == "gemini") return "Gemini Models";
    return std::nullopt;
}

/// "Pro" for "Pro (High)".
std::optional<std::string> name_without_effort(std::string_view name) {
    // A name that does not end in a bracket becomes empty here and so has no halves. Brackets that
    // hold something other than an effort are part of the name, and give nothing.
    const auto halves = text::split_last(text::strip_suffix(name, ")").value_or(""), " (");
    const bool names_effort =
        halves && (parse_effort(halves->after) ||
                   text::equals_ignoring_ascii_case(halves->after, "extra high"));
    return names_effort ? std::optional(std::string(halves->before)) : std::nullopt;
}

std::optional<ModelQuota> read_model(const json::Value& config, Timestamp now) {
    const auto quota = read_quota(config["quotaInfo"], now);
    if (!quota || config["disabled"].is_true()) return std::nullopt;

    const auto id = text::non_blank(config["modelId"].as_string());
    ModelQuota model{
        .name = text::non_blank(config["label"].as_string()).value_or(id.value_or(nameless_label)),
        .quota = *quota};
    // The id is asked for the family first, and the shown name only if the id tells nothing. The
    // family is entered before the name without effort, which keeps the widest first.
    const auto family = family_of(id.value_or(""));
    for (const auto& group :
         {family ? family : family_of(model.name), name_without_effort(model.name)}) {
        if (group) model.groups.push_back(*group);
    }
    return model;
}

// A wider name is used only if every model that could bear it has the same quota. With "Pro
// (High)" and "Pro (Low)" at 0.5 and another model of their family at 0.8, the family's name is
// refused and both become "Pro".
std::string_view widest_shared_name(const ModelQuota& model, std::span<const ModelQuota> models) {
    for (const auto& group : model.groups) {
        const auto differs = [&](const ModelQuota& other) {
            return other.quota != model.quota && contains(other.groups, group);
        };
        if (std::ranges::none_of(models, differs)) return group;
    }
    return model.name;
}

}  // namespace

std::vector<AgentUsage> read_quota_summary(const json::Value& answer, Timestamp now) {
    std::vector<AgentUsage> records;
    for (const auto& group : answer["response"]["groups"].elements()) {
        if (const auto name = text::non_blank(group["displayName"].as_string())) {
            std::ranges::move(read_group(*name, group["buckets"], now),
                              std::back_inserter(records));
        }
    }
    return limited(std::move(records));
}

std::vector<AgentUsage> read_model_quotas(const json::Value& answer, Timestamp now) {
    std::vector<ModelQuota> models;
    for (const auto& config : answer["clientModelConfigs"].elements()) {
        if (auto model = read_model(config, now)) models.push_back(*std::move(model));
    }
    std::vector<AgentUsage> records;
    // Naming compares each model with all the others, so it has to wait until the list is
    // complete. Models that end up with the same name and window make equal records, of which one
    // is kept.
    for (const auto& model : models) {
        auto record = reported(widest_shared_name(model, models), {model.quota.window});
        if (!contains(records, record)) records.push_back(std::move(record));
    }
    return limited(std::move(records));
}

AgentUsage unavailable_quota() {
    return {AgentKind::Antigravity, nameless_label, UsageStatus::Unavailable};
}

}  // namespace pelko::antigravity
