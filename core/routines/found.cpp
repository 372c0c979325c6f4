/*
 * Lists the scheduled work that Claude, Codex and Antigravity keep in their own folders, and opens
 * a Codex automation in the Codex app. One reader per agent turns that agent's records into found
 * routines under a prefixed key such as "codex:" plus the id, and the same key later finds the
 * user's card choice, the recorded runs and the link. A listing is read from disk without the core
 * lock, filled in from the state under it, and then compared with the last listing under the
 * routines mutex. Windows and phones are told when the two differ.
 */
#include "core/routines/found.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/sidecars.h"
#include "core/agent_files/claude/scheduled_tasks.h"
#include "core/agent_files/codex/automations.h"
#include "core/agents/codex/program.h"
#include "core/messages/chat_title.h"
#include "core/routines/runtime.h"
#include "core/routines/state.h"
#include "core/state/opener.h"

namespace pelko::routines {
namespace {

constexpr size_t description_limit = 140;

std::string title_line(std::string_view text) {
    return messages::shorten_one_line(text, description_limit);
}

std::vector<FoundRoutine> claude_routines(const CoreConfig& config) {
    std::vector<FoundRoutine> found;
    for (auto& task : claude_files::read_claude_scheduled_tasks(config.claude_home)) {
        found.push_back({.key = "claude:" + task.folder_name,
                         .name = std::move(task.name),
                         .description = title_line(task.description),
                         .schedule = task.schedule.value_or("Schedule kept in Claude")});
    }
    // Sorted by the lower-case name, so "backup" comes before "Deploy". Being stable, the sort
    // leaves equal names in the order they were read.
    std::ranges::stable_sort(
        found, {}, [](const FoundRoutine& routine) { return text::to_lower(routine.name); });
    return found;
}

std::vector<FoundRoutine> codex_routines(const CoreConfig& config) {
    std::vector<FoundRoutine> found;
    const auto files = codex_files::codex_automation_files(config.codex_home);
    for (auto& automation : codex_files::read_codex_automations(files)) {
        // The key is built from the id as it stands, because the part after "codex:" goes into the
        // link when the routine is opened. A paused automation still shows its schedule, as
        // "Paused. " and then the text.
        found.push_back({.key = "codex:" + automation.id,
                         .name = std::move(automation.name),
                         .description = std::move(automation.summary),
                         .schedule = automation.active ? automation.schedule
                                                       : "Paused. " + automation.schedule});
    }
    return found;
}

/// A plug-in's sidecar is kept by the plug-in, any other by Antigravity itself.
std::string holder_of(std::string_view sidecar_id) {
    // An id "tools/nightly" gives "tools", and one without a slash gives "Antigravity".
    const auto halves = text::split_first(sidecar_id, "/");
    return std::string(halves ? halves->before : "Antigravity");
}

std::vector<FoundRoutine> antigravity_routines(const CoreConfig& config) {
    std::vector<FoundRoutine> found;
    for (auto& sidecar :
         antigravity_files::read_antigravity_sidecar_schedules(config.gemini_home)) {
        // The parsed schedule wins, then the schedule's own text. With neither, the card names who
        // keeps it, as in "Kept in tools".
        auto schedule = sidecar.schedule        ? *sidecar.schedule
                        : sidecar.schedule_text ? *sidecar.schedule_text
                                                : "Kept in " + holder_of(sidecar.id);
        found.push_back({.key = "antigravity:" + sidecar.id,
                         .name = std::move(sidecar.name),
                         .description = title_line(sidecar.description),
                         .schedule = std::move(schedule)});
    }
    return found;
}

std::vector<FoundGroup> read_found_groups(const CoreConfig& config) {
    std::vector<FoundGroup> groups;
    const auto add = [&](AgentKind agent, std::string app, std::vector<FoundRoutine> routines) {
        // An agent without routines gets no group, so callers need not handle an empty one.
        if (!routines.empty()) groups.push_back({agent, std::move(app), std::move(routines)});
    };
    if (config.watches(AgentKind::Claude))
        add(AgentKind::Claude, "Claude", claude_routines(config));
    if (config.watches(AgentKind::Codex)) add(AgentKind::Codex, "Codex", codex_routines(config));
    if (config.watches(AgentKind::Antigravity) && !config.agy_cli_only)
        add(AgentKind::Antigravity, "Antigravity", antigravity_routines(config));
    return groups;
}

/// The user's choice of cards, and the runs that were recorded.
void fill_in_runs(const CoreState& state, std::vector<FoundGroup>& groups) {
    // Matches by routine key, so a change in how a key is built would cut a routine off from its
    // stored choice and its history. A routine with no stored choice counts as Auto.
    const auto& modes = state.store.settings.routine_cards;
    for (auto& group : groups) {
        for (auto& routine : group.routines) {
            const auto mode = modes.find(routine.key);
            routine.card = mode == modes.end() ? RoutineCardsMode::Auto : mode->second;
            const auto* runs = lookup(state.routines->history.runs, routine.key);
            // The lines are copied, because the groups are used after the lock is released.
            routine.runs = runs ? *runs : std::vector<RunLine>();
        }
    }
}

// The id is put into the link without escaping, so a character with a meaning in a URL, such as
// "/", "?" or "&", must not get through. An empty id is refused too, as all_of alone would accept
// it.
bool is_link_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '_';
    });
}

}  // namespace

std::vector<FoundGroup> core_found_routines(Core& core) {
    auto groups = run_blocking([&] { return read_found_groups(core.config); });
    // The lock is a temporary that ends with this statement, so it is no longer held when the
    // routines mutex is taken below.
    fill_in_runs(core.lock(), groups);

    bool changed = false;
    {
        // Comparing and storing under one mutex means that of two callers who read the same new
        // listing, just one sees a change and announces it.
        std::lock_guard lock(core.routines->mutex);
        changed = core.routines->last_listing != groups;
        if (changed) core.routines->last_listing = groups;
    }
    if (changed) {
        auto state = core.lock();
        publish_core_change(core, state);
        signal_routines_changed(core);
    }
    return groups;
}

Result<void> core_open_routine(Core& core, std::string_view key) {
    // Keys of the other agents go straight to the failure at the end, and so does a Codex id that
    // cannot stand in a link.
    if (const auto id = text::strip_prefix(key, "codex:")) {
        const auto app =
            run_blocking([&] { return codex::codex_desktop_app_path(core.config.applications); });
        if (!app) return fail("The Codex app is not installed.");
        if (is_link_id(*id)) {
            with_opener(core, fmt::format("codex://automations/{}?automationSource=local", *id));
            return {};
        }
    }
    return fail("That routine has no link of its own.");
}

}  // namespace pelko::routines
