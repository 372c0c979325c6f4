#pragma once

#include <optional>
#include <vector>

#include "core/state/config.h"
#include "platform/user_service.h"
#include "remote/host/host_config.h"
#include "remote/host/subcommand.h"

/// Setting the host up: what it serves, written to `host-config.json`, and the user's service that
/// runs it from then on.
namespace pelko::host {

/// What the user chose.
struct SetupChoices {
    std::vector<AgentKind> agents;
    std::optional<Path> project;
    bool watch = true;
};

struct FoundProgram {
    AgentKind agent;
    Path program;
};

/// The name of the user's service that runs the host of the configuration's data folder: the
/// user's default data folder has one host, and any other gets one of its own.
std::string service_name(const CoreConfig& config);

/// The agents whose programs this computer has: where the configuration names them, or else the
/// newest on the PATH. Waits.
std::vector<FoundProgram> find_agent_programs(const CoreConfig& config,
                                              std::string_view search_path);

/// The choices, with the programs of the chosen agents, so that the service finds them whatever
/// its PATH.
HostConfig host_config_for(const SetupChoices& choices, const std::vector<FoundProgram>& found);

/// The service that runs `program` as the host of the configuration's data folder, with the
/// variables of `environment` that Pelko and the agents go by.
platform::UserService host_service(const CoreConfig& config, const Environment& environment,
                                   const Path& program);

/// Writes the configuration, and leaves the host running as the user's service. Without a service
/// manager it says how to run the host instead, and succeeds.
Result<void> finish_setup(const Invocation& invocation, const SetupChoices& choices,
                          const std::vector<FoundProgram>& found);

}  // namespace pelko::host
