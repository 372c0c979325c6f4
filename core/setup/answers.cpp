/*
 * Turns the main button of a set-up card into a settings change or a background task. The caller
 * holds the lock, so answer_setup_card only changes state and spawns, and each spawn is counted in
 * runs_in_flight first. The login task does its file work without the lock, then takes it to
 * record the outcome, lower the count and post the result card.
 */
#include "core/setup/answers.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/setup/cards.h"
#include "core/setup/run.h"
#include "core/setup/state.h"
#include "platform/login_item.h"
#include "platform/running_program.h"

namespace pelko::setup {
namespace {

constexpr std::string_view single_agent_prefix = "setup-agent-";

std::optional<AgentKind> agent_of(std::string_view key) {
    for (const auto agent : all_agents) {
        // Matches the same strings that connect_card uses as option ids, so a ticked option maps
        // back to its agent. An unknown id gives nothing, and chosen_agents skips it.
        if (key == agent_key_value(AgentKey(agent))) return agent;
    }
    return std::nullopt;
}

std::vector<AgentKind> chosen_agents(const Answer& answer) {
    std::vector<AgentKind> agents;
    for (const auto& id : answer.option_ids.value_or(std::vector<std::string>())) {
        if (const auto agent = agent_of(id)) agents.push_back(*agent);
    }
    return agents;
}

void start_connecting(Core& core, CoreState& state, std::vector<AgentKind> agents) {
    // Returning before the count is raised matters: with no task spawned, nothing would lower it
    // again.
    if (agents.empty()) return;
    ++state.setup->runs_in_flight;
    core.tasks.spawn("set-up run",
                     [&core, agents = std::move(agents)] { connect_hooks_task(core, agents); });
}

/// Adds or removes the login item, and ends like a run that connects agents.
void set_open_at_login(Core& core, bool wanted) {
    // Runs before the lock is taken, so slow file work holds nobody up. A failure to find the
    // running program leaves through TRY and lands in `changed` just like a failed write.
    const auto changed = run_blocking([&]() -> Result<void> {
        const Path program = TRY(platform::running_program());
        return platform::set_login_item(core.config.login_dir, program, wanted);
    });

    auto state = core.lock();
    auto& setup = *state->setup;
    if (changed) {
        // The stored setting follows only a change that succeeded. On failure it keeps its old
        // value, and the wish and its message go into the set-up state.
        state->store.settings.launch_at_login = wanted;
    } else {
        setup.open_at_login = wanted;
        setup.open_at_login_problem = setting_toggle_message(wanted, changed.error().message);
    }
    if (setup.runs_in_flight > 0) --setup.runs_in_flight;
    post_setup_result_card(state, wall_now());
    publish_core_change(core, state);
}

void answer_close_card(Core& core, CoreState& state, const Answer& answer) {
    const auto chosen = answer.option_ids.value_or(std::vector<std::string>());
    // An id that is missing from the answer means off. Ticking only "edgeTab" shows the tab and
    // spawns a task with `wanted` false, which removes the login item.
    state.store.settings.edge_tab = contains(chosen, "edgeTab");
    const bool wanted = contains(chosen, "launchAtLogin");
    ++state.setup->runs_in_flight;
    core.tasks.spawn("open at login", [&core, wanted] { set_open_at_login(core, wanted); });
}

}  // namespace

void answer_setup_card(Core& core, CoreState& state, const Card& card, const Answer& answer) {
    if (answer.action != "primary") return;
    if (card.id == "setup-connect") {
        start_connecting(core, state, chosen_agents(answer));
    } else if (const auto key = text::strip_prefix(card.id, single_agent_prefix)) {
        // For "setup-agent-codex" the key is "codex", which starts a run for that one agent.
        if (const auto agent = agent_of(*key)) start_connecting(core, state, {*agent});
    } else if (card.id == "setup-notify") {
        state.store.settings.notifications = true;
    } else if (card.id == "setup-close") {
        answer_close_card(core, state, answer);
    }
}

std::string setting_toggle_message(bool wanted, std::string_view error) {
    const std::string_view word = wanted ? "turned on" : "turned off";
    // Lower case lets the fragments match however the error is capitalised. Permission is tested
    // first, so "Could not write the file: Permission denied" reports the permission and not the
    // folder.
    const auto lower = text::ascii_lower(error);
    if (lower.contains("permission denied")) {
        return fmt::format("Open at login could not be {} because permission was denied.", word);
    }
    constexpr std::string_view folder_failures[] = {"not a directory", "could not create",
                                                    "could not write"};
    if (std::ranges::any_of(folder_failures,
                            [&](std::string_view fragment) { return lower.contains(fragment); })) {
        return fmt::format(
            "Open at login could not be {} because the login folder could not be written.", word);
    }
    return fmt::format("Open at login could not be {}.", word);
}

}  // namespace pelko::setup
