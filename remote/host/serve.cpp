#include "remote/host/serve.h"

#include <unistd.h>

#include <mutex>
#include <ostream>

#include "base/data_file.h"
#include "base/distribution.h"
#include "base/json/codec.h"
#include "base/stop_signals.h"
#include "core/service/account_lock.h"
#include "core/service/data_folder.h"
#include "core/service/kept_data_folder.h"
#include "core/service/service.h"
#include "core/setup/connect.h"
#include "platform/power.h"
#include "remote/host/control_handler.h"
#include "remote/host/control_socket.h"
#include "remote/host/host_config.h"
#include "remote/host/host_update.h"
#include "remote/host/service_log.h"

namespace pelko::host {
namespace {

namespace control = wire::control;

/// Asked again and again while the user waits, and not worth a line each.
bool is_routine(const wire::ControlRequest& request) {
    return std::holds_alternative<control::Status>(request) ||
           std::holds_alternative<control::PollJoin>(request) ||
           std::holds_alternative<control::PollPhone>(request);
}

/// In the order of the variants.
constexpr std::string_view request_names[] = {
    "Status",     "Diagnostics", "Health",        "StartJoin",    "PollJoin",     "ConfirmJoin",
    "CancelJoin", "Enable",      "Invite",        "PollPhone",    "ApprovePhone", "Probe",
    "Leave",      "Stop",        "StopForUpdate", "UpdateResult", "Update"};
static_assert(std::size(request_names) == std::variant_size_v<wire::ControlRequest::variant>);

ControlHandler logged_handler(HostContext& host, ServiceLog& log) {
    return [&host, &log](const wire::ControlRequest& request) {
        auto reply = bridge_control_handler(request, host);
        if (!is_routine(request)) {
            json::Object details{{"request", request_names[request.index()]}};
            if (!reply) details.set("error", reply.error().message);
            log.record("request", std::move(details));
        }
        return reply;
    };
}

/// The agents that set-up chose run the hook program, whatever became of their settings since. An
/// agent that cannot be connected is a warning for the user.
std::vector<std::string> connect_chosen_agents(Core& core) {
    std::vector<std::string> warnings;
    if (!core.config.agents) return warnings;
    for (const auto& [agent, outcome] : setup::connect_selected_agents(core, *core.config.agents)) {
        if (!outcome) {
            warnings.push_back(
                fmt::format("{} could not be connected: {}", agent_name(agent), outcome.error()));
        }
    }
    return warnings;
}

/// Waits for the control socket to be told to stop, or for a signal. Gives the connection that
/// asked for the stop, if one did.
std::optional<Stream> run_until_stopped(ControlServer& server, const ControlHandler& handler,
                                        StopSignals& stop_signals) {
    Signal ended;
    std::optional<Stream> stopped_by;
    TaskGroup tasks;
    tasks.spawn("control socket", [&] {
        stopped_by = server.serve(handler);
        ended.raise();
    });
    tasks.spawn("stop signals", [&] {
        stop_signals.wait();
        ended.raise();
    });
    ended.wait();
    tasks.stop();
    return stopped_by;
}

/// What the host keeps in the data folder, put back when the folder is made again: the settings
/// that it runs by as the user last wrote them (`pelko --host-cli setup` or `agent` may change them
/// while it runs), so that it starts again as the user chose, and the control socket.
class HostInFolder : public service::KeptInFolder {
public:
    HostInFolder(const Path& data_home, const LoadedHostConfig& loaded, ControlServer& server)
        : config_path_(host_config_path(data_home)), bytes_(loaded.bytes), server_(server) {}

    Result<void> put_back() override {
        // One that `pelko --host-cli setup` wrote there meanwhile is newer.
        if (const auto written = create_data_file(config_path_, last_bytes());
            !written && written.error().code != EEXIST) {
            return fail("could not write {} again: {}", config_path_, written.error());
        }
        return server_.bind_again();
    }

    void keep_up() override {
        // Only settings that the host could start by are worth putting back.
        auto bytes = read_data_bytes(config_path_);
        if (!bytes || !json::from_text<HostConfig>(*bytes)) return;
        std::lock_guard lock(mutex_);
        bytes_ = *std::move(bytes);
    }

private:
    std::string last_bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

    const Path config_path_;
    std::mutex mutex_;
    std::string bytes_;
    ControlServer& server_;
};

/// How the host ended: the connection that asked for the stop, for the caller to close once nothing
/// of the host is left (the account lock has been let go of by then, and the log written), and what
/// its last save lost.
struct Ended {
    std::optional<Stream> stopped_by;
    std::optional<Error> unsaved;
};

Result<Ended> serve_core(CoreConfig config, const LoadedHostConfig& loaded, ServeOptions options,
                         ServiceLog& log, Console console) {
    // From the start, so that a terminal that closes while the host starts still ends it in order.
    // Once the host ends, a second signal ends it at once.
    std::optional<StopSignals> stop_signals(std::in_place);
    auto lock = TRY(service::account_lock(config.data_home));
    auto started = service::core_start_app(config, std::move(lock), &StopSignals::received);
    // A start that was given up has ended in order already.
    if (!started && StopSignals::received()) {
        log.record("stopped");
        return Ended{};
    }
    const auto running = TRY(std::move(started));
    Core& core = running->core();
    std::vector<std::string> warnings = connect_chosen_agents(core);
    bridge::Bridge bridge(core, device::remote_config_for(core.config.data_home));
    bridge.start();
    bridge.tasks.spawn("wake", [&bridge] {
        // After a sleep the relay may be reached again at once, sooner than the next retry.
        (void)platform::watch_sleep({.did_wake = [&bridge] { bridge.on_did_wake(); }});
    });
    watch_for_host_updates(bridge, core.config.user_home);

    HostContext host{.name = device::machine_name(),
                     .warnings = std::move(warnings),
                     .config_hash = loaded.hash,
                     .project = core.config.project,
                     .core = core,
                     .bridge = bridge,
                     .supervised = options.supervised};
    auto server = ControlServer::open(core.config.data_home);
    if (!server) {
        bridge.tasks.stop();
        bridge.stop();
        running->shut_down();
        return std::unexpected(server.error());
    }
    // Where the data folder is made again while the host runs, the command line reaches it there.
    HostInFolder in_folder(core.config.data_home, loaded, *server);
    running->also_keep(in_folder);
    log.record("started", {{"pid", static_cast<std::int64_t>(getpid())},
                           {"version", distribution::version},
                           {"config_hash", loaded.hash},
                           {"supervised", options.supervised}});
    console.output << "The Pelko host is running. Stop it with 'pelko --host-cli stop'."
                   << std::endl;

    auto stopped_by = run_until_stopped(*server, logged_handler(host, log), *stop_signals);
    running->let_go(in_folder);
    stop_signals.reset();
    bridge.tasks.stop();
    bridge.stop();
    running->shut_down();
    if (!running->is_saved()) return Ended{std::move(stopped_by), Error{running->unsaved_text()}};
    log.record("stopped");
    return Ended{std::move(stopped_by)};
}

}  // namespace

Result<void> serve(CoreConfig config, ServeOptions options, Console console) {
    // Before the host reads its settings there or writes its log: a folder that another user can
    // change is not to be trusted with either. The command line says what is wrong.
    TRY(service::secure_data_folder(config.data_home));
    ServiceLog log(config.data_home);
    const auto loaded = read_host_config(config.data_home);
    if (!loaded) {
        log.record("failed", {{"error", loaded.error().message}});
        return std::unexpected(loaded.error());
    }
    apply_host_config(config, loaded->config);
    // Closed last, when the command line that asked for the stop may go on.
    auto ended = serve_core(std::move(config), *loaded, options, log, console);
    if (!ended) {
        log.record("failed", {{"error", ended.error().message}});
        return std::unexpected(ended.error());
    }
    if (const auto& unsaved = ended->unsaved) {
        log.record("failed", {{"error", unsaved->message}});
        if (ended->stopped_by) ControlServer::tell_of_failed_end(*ended->stopped_by, *unsaved);
        return std::unexpected(*unsaved);
    }
    return {};
}

}  // namespace pelko::host
