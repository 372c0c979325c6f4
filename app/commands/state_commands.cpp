#include "app/commands/families.h"
#include "core/setup/cards.h"
#include "core/setup/settings.h"
#include "remote/account/account.h"
#include "remote/bridge/bridge.h"
#include "remote/device/config.h"

namespace pelko::commands {

void add_state_commands(Dispatcher& commands, Core& core, bridge::Bridge& bridge) {
    commands.add("get_state", [&core] { return current_snapshot(core); });
    commands.add_change(
        "set_settings",
        // The window sends the copy that it changed as the base, so that an old copy undoes
        // nothing, such as remote access that leaving the account switched off.
        [&core, &bridge](const Settings& settings,
                         const std::optional<Settings>& base) -> Result<void> {
            // Switched on without a relay, remote access would reach no device: nothing of the
            // change is kept, and the page hears why. Once on, as from before a relay went, it
            // stays as it is and can be switched off.
            const bool switches_on = settings.remote_enabled && !(base && base->remote_enabled) &&
                                     !account::remote_setting(core);
            if (switches_on) TRY(device::require_relay_url(bridge.account.config));
            TRY(run_blocking([&] { return setup::core_set_settings(core, settings, base); }));
            bridge.follow_setting();
            return {};
        },
        "settings", "base");
    commands.add_change(
        "begin_setup",
        // A destination is the user's own word on where they answer: pairing is offered for a
        // phone whatever is paired already.
        [&core](std::optional<setup::Destination> destination) {
            if (!destination) return setup::core_begin_setup(core);
            setup::setup_card(core, *destination, false);
        },
        "destination");
    commands.add_change(
        "set_routine_card",
        [&core](const std::string& key, RoutineCardsMode choice) {
            setup::core_set_routine_card(core, key, choice);
        },
        "key", "choice");
}

}  // namespace pelko::commands
