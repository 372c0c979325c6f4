#include "core/setup/settings.h"

#include "core/readings/worker.h"
#include "platform/login_item.h"
#include "platform/running_program.h"

namespace pelko::setup {

Result<void> core_set_settings(Core& core, Settings settings) {
    const bool launches_at_login = core.lock()->store.settings.launch_at_login;
    if (settings.launch_at_login != launches_at_login) {
        const Path program = TRY(platform::running_program());
        TRY(platform::set_login_item(core.config.login_dir, program, settings.launch_at_login));
    }

    auto state = core.lock();
    Settings& stored = state->store.settings;
    settings.setup_done = settings.setup_done || stored.setup_done;
    settings.routine_cards = std::move(stored.routine_cards);
    const bool gains_cross_help = settings.cross_help && !stored.cross_help;
    stored = std::move(settings);
    publish_core_change(core, state);
    state.unlock();
    // What the user switched on or off stays so, even if Pelko is killed the next moment.
    write_persist_queue(core);
    if (gains_cross_help) readings::read_waiting_cards(core, "another agent may help now");
    return {};
}

void core_set_remote_enabled(Core& core, bool enabled) {
    auto state = core.lock();
    if (std::exchange(state->store.settings.remote_enabled, enabled) == enabled) return;
    publish_core_change(core, state);
    state.unlock();
    write_persist_queue(core);
}

void core_set_routine_card(Core& core, const std::string& key, RoutineCardsMode mode) {
    auto state = core.lock();
    auto& modes = state->store.settings.routine_cards;
    if (mode == RoutineCardsMode::Auto) {
        modes.erase(key);
    } else {
        modes[key] = mode;
    }
    publish_core_change(core, state);
    signal_routines_changed(core);
}

}  // namespace pelko::setup
