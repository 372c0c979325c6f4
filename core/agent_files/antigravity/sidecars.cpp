/*
 * Gathers the sidecars found under the Antigravity home and joins three sources for each: its own
 * manifest, the shared config that says whether it is enabled, and the event files of its runs.
 * The id built while listing folders is the key to the other two, so its form must match theirs.
 * Looking up a conversation builds the same list afresh and then opens event files one by one
 * until one names that conversation. Nothing is kept between calls.
 */
#include "core/agent_files/antigravity/sidecars.h"

#include "base/files.h"
#include "base/json/value.h"
#include "base/text.h"
#include "core/messages/chat_title.h"
#include "core/messages/schedule_words.h"

namespace pelko::antigravity_files {
namespace {

constexpr size_t description_limit = 300;
/// "20250201_080000.000", the start of an event file's name.
constexpr size_t event_stamp_length = 19;

struct Candidate {
    std::string id;
    Path folder;
};

// A missing file and a malformed one look the same to callers.
std::optional<json::Value> read_json_file(const Path& path) {
    auto text = files::read(path);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    return *std::move(value);
}

// Keeps Pelko's own bridge out of the user's list. The hyphen is part of the test, so "pelko-dev"
// is Pelko's and "pelkonen" is not.
bool is_own_plugin(std::string_view name) {
    return name == "pelko" || name.starts_with("pelko-");
}

// A sidecar directly under config gets its folder's name as id, such as "daily"; one in the
// plug-in "tools" gets "tools/daily". The slash is what `event_files` later splits on.
std::vector<Candidate> candidates(const Path& home) {
    std::vector<Candidate> found;
    for (const auto& entry : files::entries(home / "config" / "sidecars"))
        found.push_back({text::lossy_utf8(entry.name), entry.path});
    for (const auto& plugin : files::entries(home / "config" / "plugins")) {
        const auto plugin_name = text::lossy_utf8(plugin.name);
        if (is_own_plugin(plugin_name)) continue;
        for (const auto& entry : files::entries(plugin.path / "sidecars"))
            found.push_back({plugin_name + "/" + text::lossy_utf8(entry.name), entry.path});
    }
    return found;
}

/// A plug-in's sidecar may keep its events under its full id or under its own name alone.
std::vector<files::Entry> event_files(const Path& home, std::string_view id) {
    const Path data = home / "antigravity" / "sidecar_data";
    // "tools/daily" gives "daily". Without a slash `rfind` returns npos, adding one wraps to 0,
    // and the whole id is kept.
    const auto bare = id.substr(id.rfind('/') + 1);
    // The folder of the full id comes first, and the first folder with a JSON file in it is used
    // alone; the two are not merged.
    for (const auto& folder :
         {data / std::string(id) / "events", data / std::string(bare) / "events"}) {
        auto listed = files::list(folder);
        if (!listed) continue;
        std::erase_if(*listed, [](const files::Entry& entry) {
            return entry.name.size() < 5 || !entry.name.ends_with(".json");
        });
        if (!listed->empty()) return *std::move(listed);
    }
    return {};
}

std::optional<std::string> conversation_of(const Path& event_file) {
    const auto event = read_json_file(event_file);
    if (!event) return std::nullopt;
    // An event without a string at this place belongs to no conversation and gives nothing.
    const auto id = (*event)["payload"]["newConversation"]["conversationId"].as_string();
    return id ? std::optional<std::string>(*id) : std::nullopt;
}

/// "20250201_080000.000…" as "2025-02-01 08:00", with no change of zone.
std::optional<std::string> run_time(std::string_view name) {
    // The fixed positions read below rely on this length.
    if (name.size() < event_stamp_length) return std::nullopt;
    const auto stamp = name.substr(0, event_stamp_length);
    const auto digits = [&](size_t from, size_t count) {
        const auto part = stamp.substr(from, count);
        return std::ranges::all_of(part, [](char c) { return text::is_ascii_digit(c); });
    };
    // Eight digits of date, an underscore, six of time, a dot and three of fraction.
    if (!digits(0, 8) || stamp[8] != '_' || !digits(9, 6) || stamp[15] != '.' || !digits(16, 3))
        return std::nullopt;
    const auto number = [&](size_t from, size_t count) {
        // Can be dereferenced without a test because the check above let only digits through, and
        // four of them at most fit easily.
        return *text::parse_number<unsigned>(stamp.substr(from, count));
    };
    const std::chrono::year_month_day day{std::chrono::year(int(number(0, 4))),
                                          std::chrono::month(number(4, 2)),
                                          std::chrono::day(number(6, 2))};
    // `ok` turns down dates such as 30 February. A second of 60 is let through, as a leap second
    // has it.
    if (!day.ok() || number(9, 2) > 23 || number(11, 2) > 59 || number(13, 2) > 60)
        return std::nullopt;
    return fmt::format("{}-{}-{} {}:{}", stamp.substr(0, 4), stamp.substr(4, 2), stamp.substr(6, 2),
                       stamp.substr(9, 2), stamp.substr(11, 2));
}

std::optional<SidecarSchedule> read_sidecar(const Path& home, const Candidate& candidate,
                                            const json::Value& enabled_by_id) {
    const auto manifest = read_json_file(candidate.folder / "sidecar.json");
    // Sidecars with a web interface are left out, as are folders without a readable manifest.
    if (!manifest || (*manifest)["has_web_ui"].is_true()) return std::nullopt;

    // The id stands in as the name until a display name that is not empty replaces it.
    SidecarSchedule sidecar{.id = candidate.id,
                            .name = candidate.id,
                            .path = text::lossy_utf8(candidate.folder.string())};
    // Only the built-in "schedule" has its first argument taken as a schedule. Other sidecars stay
    // in the list, with both schedule fields unset.
    const auto& args = (*manifest)["args"];
    if ((*manifest)["builtin"].string_or() == "schedule" && args[0].is_string())
        sidecar.schedule_text = std::string(*args[0].as_string());
    if (const auto name = (*manifest)["display_name"].as_string(); name && !name->empty())
        sidecar.name = *name;

    const auto events = event_files(home, candidate.id);
    if (!events.empty()) {
        // The names begin with the time, largest unit first, so the greatest name in text order is
        // the newest run. The file's own modification time plays no part.
        const auto& newest = std::ranges::max(events, {}, &files::Entry::name);
        sidecar.last_run = run_time(newest.name);
        sidecar.last_conversation = conversation_of(newest.path);
    }
    if (sidecar.schedule_text)
        sidecar.schedule = messages::describe_schedule(*sidecar.schedule_text);
    sidecar.description =
        messages::shorten_one_line((*manifest)["description"].string_or(), description_limit);
    // Stays unset when the config does not say, which is different from being switched off.
    sidecar.enabled = enabled_by_id[candidate.id]["enabled"].as_bool();
    return sidecar;
}

bool is_frequent(const SidecarSchedule& sidecar) {
    // Tries the raw schedule first and then the wording, so "Every 5 minutes" still counts as
    // frequent if the raw form was not recognised.
    if (messages::schedule_is_frequent(sidecar.schedule_text.value_or(""))) return true;
    const auto words = text::to_lower(sidecar.schedule.value_or(""));
    return words.contains("minute") || words.contains("hour");
}

}  // namespace

std::vector<SidecarSchedule> read_antigravity_sidecar_schedules(const Path& antigravity_home) {
    const auto config = read_json_file(antigravity_home / "config" / "config.json");
    // Without a readable config this is a null value, and the sidecars are listed all the same,
    // with `enabled` unset.
    const json::Value enabled_by_id = config ? (*config)["sidecars"] : json::Value();

    std::vector<SidecarSchedule> sidecars;
    for (const auto& candidate : candidates(antigravity_home)) {
        if (auto sidecar = read_sidecar(antigravity_home, candidate, enabled_by_id))
            sidecars.push_back(*std::move(sidecar));
    }
    // Ignores case. Names that are equal then keep the order in which the folders were listed.
    std::ranges::stable_sort(
        sidecars, {}, [](const SidecarSchedule& sidecar) { return text::to_lower(sidecar.name); });
    return sidecars;
}

std::optional<FoundRun> antigravity_sidecar_runs(const Path& antigravity_home,
                                                 std::string_view conversation_id) {
    for (const auto& sidecar : read_antigravity_sidecar_schedules(antigravity_home)) {
        for (const auto& event : event_files(antigravity_home, sidecar.id)) {
            // An event without a conversation compares unequal to every id and is passed over. If
            // several sidecars' events name the conversation, the first sidecar by name is the
            // answer.
            if (conversation_of(event.path) != conversation_id) continue;
            return FoundRun{.key = "antigravity:" + sidecar.id,
                            .name = sidecar.name,
                            .frequent = is_frequent(sidecar)};
        }
    }
    return std::nullopt;
}

}  // namespace pelko::antigravity_files
