/*
 * Changes the stored settings under the core lock and announces each change before the lock is let
 * go. General settings and remote access are then written to disk without the lock, so others need
 * not wait for the disk. The login item is changed before the settings, so a failure there returns
 * with nothing stored.
 */
#include "core/setup/settings.h"

#include "core/readings/worker.h"
#include "platform/login_item.h"
#include "platform/running_program.h"

namespace pelko::setup {
namespace {

/// `stored` with what `wanted` changed of `base`.
Settings with_changes(Settings stored, const Settings& base, const Settings& wanted) {
    // Takes a member only where `wanted` differs from `base`: if remote access is on in both but
    // has since been switched off in `stored`, it stays off. A member without a line here, such as
    // `routine_cards`, is not taken.
    const auto take = [&](auto Settings::*member) {
        if (wanted.*member != base.*member) stored.*member = wanted.*member;
    };
    take(&Settings::launch_at_login);
    take(&Settings::edge_tab);
    take(&Settings::setup_done);
    take(&Settings::shortcut);
    take(&Settings::cross_help);
    take(&Settings::remote_enabled);
    take(&Settings::notifications);
    return stored;
}

}  // namespace

Result<void> core_set_settings(Core& core, Settings wanted, const std::optional<Settings>& base) {
    const auto applied = [&](const Settings& stored) {
        return base ? with_changes(stored, *base, wanted) : wanted;
    };
    const Settings before = core.lock()->store.settings;
    const bool will_launch = applied(before).launch_at_login;
    if (will_launch != before.launch_at_login) {
        const Path program = TRY(platform::running_program());
        TRY(platform::set_login_item(core.config.login_dir, program, will_launch));
    }

    auto state = core.lock();
    Settings& stored = state->store.settings;
    // Worked out again from the settings of this moment, as others may have changed while the lock
    // was free for the login item.
    Settings settings = applied(stored);
    settings.setup_done = settings.setup_done || stored.setup_done;
    // Has to come before `stored` is overwritten, as does the comparison below.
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
    // The exchange returns the old value, so a call that changes nothing is neither announced nor
    // written.
    if (std::exchange(state->store.settings.remote_enabled, enabled) == enabled) return;
    publish_core_change(core, state);
    state.unlock();
    write_persist_queue(core);
}

void core_set_routine_card(Core& core, const std::string& key, RoutineCardsMode mode) {
    auto state = core.lock();
    auto& modes = state->store.settings.routine_cards;
    // Auto is stored as the absence of the key.
    if (mode == RoutineCardsMode::Auto) {
        modes.erase(key);
    } else {
        modes[key] = mode;
    }
    publish_core_change(core, state);
    signal_routines_changed(core);
}

}  // namespace pelko::setup
