/*
 * Turns the user's choices into a configuration file and, where there is a service manager, into a
 * user service that runs the host. finish_setup drives it: it asks over the control socket whether
 * a host runs already, writes the configuration, installs the service that host_service describes,
 * and polls the same socket until a host answers. The data folder ties the steps together, since
 * the socket, the configuration file and the service's name are all found from it.
 */
#include "remote/host/setup.h"

#include <ostream>

#include "base/files.h"
#include "base/hash.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "platform/running_program.h"
#include "remote/host/control_socket.h"

namespace pelko::host {
namespace {

/// How long set-up waits for the service's host to answer.
constexpr auto start_patience = 20s;
constexpr auto start_poll = 250ms;

// The service does not inherit the terminal's environment, so what the host needs of it is written
// into the service. A variable that is not named here does not reach the host that way.
bool is_passed_on(std::string_view name) {
    return name.starts_with("PELKO_") || name == "PATH" || name == "LANG" ||
           name == "SSL_CERT_FILE";
}

/// Whether a host answers on the data folder, and whether the service manager runs it.
std::optional<bool> running_host_is_supervised(const Path& data_home) {
    const auto status = send_control_request(data_home, wire::control::Status{});
    if (!status) return std::nullopt;
    return (*status)["supervised"].is_true();
}

// Any answer ends the wait, supervised or not, because the optional is only tested for holding a
// value. With 250 ms between tries, 20 s allow about 80 of them at most.
bool await_host(const Path& data_home) {
    const Instant deadline = steady_now() + start_patience;
    while (steady_now() < deadline) {
        if (running_host_is_supervised(data_home)) return true;
        sleep_for(start_poll);
    }
    return false;
}

}  // namespace

std::string service_name(const CoreConfig& config) {
    if (config.data_home == config.user_home / ".pelko") return "pelko-host";
    // The path's text is hashed, not the folder's identity: the same folder spelled in another way
    // gives another service name.
    return "pelko-host-" + sha256_hex(config.data_home.string()).substr(0, 8);
}

std::vector<FoundProgram> find_agent_programs(const CoreConfig& config,
                                              std::string_view search_path) {
    std::vector<FoundProgram> found;
    for (const AgentKind agent : all_agents) {
        const auto& configured = agent_program(config, agent);
        // A configured program that is not executable is passed over for the newest on the PATH.
        // An agent with neither is left out of the result.
        auto program = configured && files::is_executable(*configured)
                           ? configured
                           : newest_agent_program(agent, search_path);
        // A relative path is resolved against the current folder now, as the service may start in
        // another one.
        if (program) found.push_back({agent, std::filesystem::absolute(*program)});
    }
    return found;
}

HostConfig host_config_for(const SetupChoices& choices, const std::vector<FoundProgram>& found) {
    HostConfig config{.agents = choices.agents, .watch = choices.watch};
    if (choices.project) config.project = choices.project->string();
    HostPrograms programs;
    for (const auto& [agent, program] : found) {
        // The list may hold programs of agents that were not chosen, and these stay out of the
        // configuration.
        if (contains(choices.agents, agent)) program_entry(programs, agent) = program.string();
    }
    if (programs != HostPrograms{}) config.programs = std::move(programs);
    return config;
}

platform::UserService host_service(const CoreConfig& config, const Environment& environment,
                                   const Path& program) {
    platform::UserService service{
        .name = service_name(config),
        .description = "Pelko host: your agents within reach of your phone",
        .program = program,
        .arguments = {"--host-cli", "serve", "--supervised"}};
    for (const auto& [name, value] : environment) {
        if (is_passed_on(name)) service.environment.emplace(name, value);
    }
    return service;
}

Result<void> finish_setup(const Invocation& invocation, const SetupChoices& choices,
                          const std::vector<FoundProgram>& found) {
    const CoreConfig& config = invocation.config;
    std::ostream& out = invocation.console.output;
    // No answer does not equal false, so set-up goes on, as it does when the service's own host
    // answers. Only a host that says it is unsupervised stops set-up, and it does so before
    // anything is written.
    if (running_host_is_supervised(config.data_home) == false) {
        return fail(
            "A host runs in a terminal already. Stop it with 'pelko --host-cli stop', and "
            "set up again.");
    }
    TRY(write_host_config(config.data_home, host_config_for(choices, found)));
    out << fmt::format("Wrote {}.\n", host_config_path(config.data_home));

    const std::string search_path = config.process_path.value_or("");
    if (!run_blocking([&] { return platform::has_user_service_manager(search_path); })) {
        out << "This computer runs no service manager for you, so start the host yourself, and "
               "keep it running: pelko --host-cli serve\n";
        return {};
    }
    const Environment environment = current_environment();
    const Path program = TRY(platform::running_program());
    const auto service = host_service(config, environment, program);
    TRY(run_blocking([&] {
        return platform::install_user_service(
            service, platform::user_service_folder(config.user_home, environment), search_path);
    }));
    out << fmt::format("The host runs as the service {}, now and whenever you log in.\n",
                       service.name);
    // Silence is reported but is no failure, since the service is installed by now and may only be
    // slow to start.
    if (!await_host(config.data_home)) {
        out << fmt::format("It does not answer yet; see 'journalctl --user -u {}' and {}.\n",
                           service.name, config.data_home / "service.log");
        return {};
    }
    out << "Next: 'pelko --host-cli join' to add it to your account.\n";
    return {};
}

}  // namespace pelko::host
