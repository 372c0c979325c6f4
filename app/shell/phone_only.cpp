/*
 * Registers the command that leaves the cards to a paired phone. It runs a chain of checks that
 * ends at the first failure, then switches off the edge tab and notifications in a single settings
 * change, and last schedules hiding the main window if there is a tray. A failed check or a failed
 * save returns early, so the window stays as it was.
 */
#include "app/shell/phone_only.h"

#include "app/shell/application.h"
#include "core/setup/detection.h"
#include "core/setup/settings.h"
#include "remote/account/device_list.h"
#include "remote/bridge/bridge.h"

namespace pelko::shell {
namespace {

// One phone that needs no update is enough. With two paired phones, an outdated one does not block
// the switch by this test.
bool has_current_phone(const wire::RemoteStatus& status) {
    return std::ranges::any_of(status.devices, [](const wire::RemoteDevice& device) {
        return device.kind == wire::DeviceKind::Phone && !device.needs_update;
    });
}

Result<void> check_phone_is_ready(account::Account& account) {
    const auto status = refresh_devices_command(account);
    if (!status)
        return fail("Couldn’t check your paired phone. Check the connection and try again.");
    const auto agents = run_blocking([&] { return setup::detect_agent_statuses(account.core); });
    const Settings settings = account.core.lock()->store.settings;

    // The order of these checks decides which message the user sees: with neither a phone nor an
    // agent, the phone is asked for first.
    if (!settings.setup_done) return fail("Finish setting up Pelko first.");
    if (!settings.remote_enabled || !account::has_paired_phone(*status)) {
        return fail("Pair a phone in Settings before closing this window.");
    }
    if (std::ranges::none_of(agents, &DetectedAgent::connected)) {
        return fail("Connect an agent in Settings to start receiving cards.");
    }
    if (status->needs_update || !has_current_phone(*status)) {
        return fail("Update Pelko on your devices before switching to Phone only.");
    }
    if (status->state != wire::RemoteState::Connected) {
        return fail("Wait for Pelko to reconnect, then try again.");
    }
    return {};
}

Result<void> finish_phone_only(Application& application, std::optional<bool> launch_at_login) {
    TRY(check_phone_is_ready(application.bridge().account));
    Core& core = application.core();
    // Kept unmodified as the baseline, so that the save can tell which fields this command
    // changed.
    const Settings stored = core.lock()->store.settings;
    Settings settings = stored;
    settings.edge_tab = false;
    settings.notifications = false;
    // Without an argument the stored choice stays; an explicit false turns launching at login off.
    settings.launch_at_login = launch_at_login.value_or(settings.launch_at_login);
    // Changes only those, whatever else changed since the copy, such as remote access.
    TRY(run_blocking([&] { return setup::core_set_settings(core, settings, stored); }));
    // Without a tray nothing could bring a hidden window back, so it stays open.
    if (application.has_tray()) application.main_window().schedule_hide();
    return {};
}

}  // namespace

void add_phone_only_command(Application& application) {
    application.commands().add_change(
        "finish_phone_only",
        [&application](std::optional<bool> launch_at_login) {
            return finish_phone_only(application, launch_at_login);
        },
        "launchAtLogin");
}

}  // namespace pelko::shell
