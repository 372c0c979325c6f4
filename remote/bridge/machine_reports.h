#pragma once

#include <string>

#include "core/state/core.h"
#include "remote/bridge/coalesced_job.h"

/// What phones are told of this computer besides its deck. Both block.
namespace pelko::bridge {

wire::payload::MachineInfo collect_machine_info(Core& core, std::string machine_id, Depth depth);
wire::payload::Routines collect_routines(Core& core, std::string machine_id);

}  // namespace pelko::bridge
