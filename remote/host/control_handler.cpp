/*
 * Carries out the requests of the command line inside the running host. `bridge_control_handler`
 * picks a function by the type of the request; each works on the core and bridge in the
 * HostContext and returns JSON, or an error whose text is shown to the user. The delicate part is
 * stopping: a stop must find no active work both before and after the bridge goes down, and a
 * bridge that was stopped in vain is set going again. Updates share one record in `host_update`,
 * whose phase decides whether a stop for an update is still wanted.
 */
#include "remote/host/control_handler.h"

#include <unistd.h>

#include "base/distribution.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "core/setup/phone_test.h"
#include "core/state/search_path.h"
#include "remote/account/joining.h"
#include "remote/account/leaving.h"
#include "remote/account/pairing.h"
#include "remote/device/config.h"
#include "remote/host/active_work.h"
#include "remote/host/agent_checks.h"
#include "remote/host/host_update.h"

namespace pelko::host {
namespace {

namespace control = wire::control;
using wire::HostUpdate;
using wire::RemoteState;

constexpr std::string_view no_longer_pending = "This update is no longer pending.";

// Fits the typed results of the account functions to the handler's one return type; an error
// passes through unchanged.
template <class T>
Result<json::Value> value_of(const Result<T>& result) {
    if (!result) return std::unexpected(result.error());
    return json::to_value(*result);
}

json::Value lines_value(const std::vector<std::string>& lines) {
    json::Array array;
    for (const auto& line : lines) array.push_back(line);
    return array;
}

// Null as long as no card was posted. With a card, `answered_at` may still be unset, which readers
// take as waiting for the phone.
std::optional<wire::PhoneTest> phone_test_of(Core& core) {
    const setup::PhoneTest test = setup::phone_test_state(core);
    if (!test.card_id) return std::nullopt;
    return wire::PhoneTest{*test.card_id, test.answered_at};
}

Result<json::Value> host_status(HostContext& host) {
    const wire::HostStatus status{
        .remote = host.bridge.account.status.snapshot(),
        .name = host.name,
        .folder = host.project ? std::optional(host.project->string()) : std::nullopt,
        .pid = static_cast<std::uint32_t>(getpid()),
        .supervised = host.supervised,
        .version = std::string(distribution::version),
        .busy = active_work(host.core) > 0,
        .update = host.bridge.host_update.current(),
        .warnings = host.warnings,
        .config_hash = host.config_hash,
        .phone_test = phone_test_of(host.core)};
    // The status is written by the wire layer's own function and parsed back, so the reply has
    // exactly the form defined there; an error in writing it becomes the reply.
    return json::parse(TRY(wire::host_status_text(status)));
}

// The search path and relay address are read before the blocking part, which then works on local
// values alone.
Result<json::Value> diagnostics(HostContext& host) {
    CoreConfig config = host.core.config;
    const std::string search_path = agent_search_path(host.core);
    const std::string relay = host.bridge.account.config.relay_url;
    return lines_value(run_blocking([&] { return readiness_check(config, search_path, relay); }));
}

Result<json::Value> health(HostContext& host) {
    const CoreConfig& config = host.core.config;
    const std::string search_path = agent_search_path(host.core);
    return lines_value(run_blocking([&] {
        std::vector<std::string> lines = agent_hook_lines(config);
        // Listing the folder is the test itself, so a missing folder is reported just like one
        // without permission. A host without a project skips it.
        if (host.project && !files::list(*host.project)) {
            lines.emplace_back(
                "The host cannot read the project folder. Check its permissions on this computer.");
        }
        std::ranges::move(program_override_lines(config, search_path), std::back_inserter(lines));
        return lines;
    }));
}

// Remote access is switched on only after the join went through; any other outcome of the poll
// fails and leaves the bridge as it was.
Result<json::Value> confirm_join(HostContext& host, std::string_view code) {
    const wire::JoinPoll poll = TRY(account::join_confirm(host.bridge.account, code));
    if (!std::holds_alternative<wire::Joined>(poll)) return fail("Join wasn't confirmed");
    host.bridge.enable();
    return json::to_value(poll);
}

Result<json::Value> enable(HostContext& host) {
    // Remote access without a relay would reach no device: it stays as it is, and the user is told.
    TRY(device::require_relay_url(host.bridge.account.config));
    // A join still in progress is dropped before the bridge is enabled; the relay check stands
    // first, so its failure leaves that join alone.
    account::join_cancel(host.bridge.account);
    host.bridge.enable();
    return json::Value(nullptr);
}

// The words that the user compared are passed as the fingerprint, and the kind is fixed, so this
// request approves phones and no other device.
Result<json::Value> approve_phone(HostContext& host, const control::ApprovePhone& approval) {
    return value_of(account::approve_pairing(
        host.bridge.account,
        {.code = approval.code, .kind = wire::DeviceKind::Phone, .fingerprint = approval.words}));
}

// One snapshot serves both checks, so the state and the device list belong together. The result is
// the card's identifier, which the `test` command looks for in later statuses.
Result<json::Value> probe(HostContext& host) {
    const auto status = host.bridge.account.status.snapshot();
    if (status.state != RemoteState::Connected) return fail("The host is offline.");
    const bool has_phone = std::ranges::any_of(
        status.devices,
        [](const wire::RemoteDevice& device) { return device.kind == wire::DeviceKind::Phone; });
    if (!has_phone) return fail("Pair a phone first with 'pelko --host-cli pair'.");
    return json::Value(setup::post_phone_test_card(host.core));
}

Result<json::Value> leave(HostContext& host) {
    // Checked before the account is touched, so a refusal changes nothing.
    if (active_work(host.core) > 0) {
        return fail("Wait for active work to finish before leaving the account.");
    }
    return value_of(account::leave_account(host.bridge.account));
}

/// An update that waits for the work to end. Readers hear of it only when it changed anything.
void mark_update_waiting(HostContext& host, size_t working) {
    host.bridge.host_update.update([&](std::optional<HostUpdate>& update) {
        if (!update) return;
        const auto* installing = std::get_if<wire::phase::Installing>(&update->phase);
        // Only an installing update may turn into a waiting one. Without this check, a failed or
        // cancelled update would come back to life.
        if (!installing) return;
        update->phase = wire::phase::Waiting{installing->version};
        update->working = working;
    });
}

bool is_installing(const std::optional<HostUpdate>& update, const std::string& version) {
    const auto* installing =
        update ? std::get_if<wire::phase::Installing>(&update->phase) : nullptr;
    return installing && installing->version == version;
}

/// Null for a plain stop and true for an update once the bridge has stopped; false when an update
/// has to wait for the work to end.
Result<json::Value> stop(HostContext& host, const std::optional<std::string>& update_version,
                         bool for_update) {
    // Comes before anything is stopped, so that an update cancelled or replaced in the meantime
    // does not take the host down.
    if (update_version && !is_installing(host.bridge.host_update.current(), *update_version)) {
        return fail(std::string(no_longer_pending));
    }
    if (const size_t working = active_work(host.core); working > 0) {
        if (!update_version) {
            return fail(
                "Work is active. Finish pending turns and approvals before stopping Pelko.");
        }
        // With two pieces of work active, Installing 1.5.0 becomes Waiting 1.5.0 with `working` at
        // 2. The answer false tells the control server that this was no stop, and the host goes
        // on.
        mark_update_waiting(host, working);
        return json::Value(false);
    }
    // The result is kept rather than returned at once: work that has just begun is looked at
    // first, and both ways out must first undo the stop.
    const Result<void> stopped = stop_bridge_and_wait(host.bridge, for_update);
    // A turn may have begun while the bridge was stopping.
    if (const size_t working = active_work(host.core); working > 0) {
        // The bridge is already down but the host stays, so it has to take up its setting again,
        // or the phones would stay cut off.
        host.bridge.follow_setting();
        if (!update_version) return fail("A turn started. Try again when idle.");
        mark_update_waiting(host, working);
        return json::Value(false);
    }
    if (!stopped) {
        host.bridge.follow_setting();
        return std::unexpected(stopped.error());
    }
    // The control server takes both values for a completed stop; only false means that the host
    // goes on.
    return for_update ? json::Value(true) : json::Value(nullptr);
}

// Matches the outcome to the version now running. For an update from 1.4.0 to 1.5.0, success
// counts only if 1.5.0 runs and failure only if 1.4.0 does. An outcome that fits neither changes
// nothing, and the answer is null all the same.
Result<json::Value> apply_update_result(HostContext& host, const wire::UpdateOutcome& outcome) {
    host.bridge.host_update.update([&](std::optional<HostUpdate>& update) {
        if (!update) return;
        if (outcome.ok && update->current == outcome.to) {
            update->phase = wire::phase::Updated{outcome.to};
        } else if (!outcome.ok && update->current == outcome.from) {
            update->phase = wire::phase::Failed{outcome.to, outcome.reason};
        }
    });
    return json::Value(nullptr);
}

/// The version that is to be installed once no work is active.
Result<json::Value> ask_for_update(HostContext& host, const std::optional<std::string>& version) {
    // Copied before the blocking call, which then needs nothing more of the core's configuration.
    const Path home = host.core.config.user_home;
    return value_of(
        run_blocking([&] { return ask_for_host_update(host.bridge.host_update, home, version); }));
}

}  // namespace

// A plain stop always succeeds. A graceful one may fail with the session already ended, and the
// caller then decides whether the bridge is to run again, as `stop` does.
Result<void> stop_bridge_and_wait(bridge::Bridge& bridge, bool graceful) {
    if (!graceful) {
        bridge.stop();
        return {};
    }
    // The session ends first, so the wait is for requests that devices have already made.
    bridge.finish();
    if (!bridge.agent_actions.wait_until_idle(agent_request_patience)) {
        return fail("An agent request is still running.");
    }
    return {};
}

// The control server runs Status, Diagnostics and Health beside other requests, so what they call
// here must change nothing. The rest take turns, and a slow one holds up those behind it.
Result<json::Value> bridge_control_handler(const wire::ControlRequest& request, HostContext& host) {
    account::Account& account = host.bridge.account;
    // std::visit needs a match for every alternative, so a new kind of request does not compile
    // until it has a lambda here. All of them must return the same type.
    return std::visit(
        Overloaded{
            [&](const control::Status&) { return host_status(host); },
            [&](const control::Diagnostics&) { return diagnostics(host); },
            [&](const control::Health&) { return health(host); },
            [&](const control::StartJoin&) { return value_of(account::join_start(account)); },
            [&](const control::PollJoin& poll) {
                return value_of(account::join_poll(account, poll.code));
            },
            [&](const control::ConfirmJoin& confirm) { return confirm_join(host, confirm.code); },
            [&](const control::CancelJoin&) -> Result<json::Value> {
                // The lambda names its return type because the plain json::Value below would
                // otherwise be deduced, which differs from the other lambdas.
                account::join_cancel(account);
                return json::Value(nullptr);
            },
            [&](const control::Enable&) { return enable(host); },
            [&](const control::Invite&) { return value_of(account::start_pairing(account)); },
            [&](const control::PollPhone& poll) {
                return value_of(account::poll_pairing(account, poll.code));
            },
            [&](const control::ApprovePhone& approval) { return approve_phone(host, approval); },
            [&](const control::Probe&) { return probe(host); },
            [&](const control::Leave&) { return leave(host); },
            [&](const control::Stop&) { return stop(host, std::nullopt, false); },
            [&](const control::StopForUpdate& update) { return stop(host, update.version, true); },
            [&](const control::UpdateResult& result) {
                return apply_update_result(host, result.outcome);
            },
            [&](const control::Update& update) { return ask_for_update(host, update.version); },
        },
        static_cast<const wire::ControlRequest::variant&>(request));
}

}  // namespace pelko::host
