#pragma once

#include "core/agents/antigravity/cli/tool.h"

/// What the settings screen asks about Antigravity. These wait; call them without the lock.
namespace pelko::setup {

struct AntigravityTools {
    antigravity::AgyProbeStatus cli = antigravity::AgyProbeStatus::Unknown;
    bool plugin_connected = false;
};

/// Probes the command-line tool afresh.
AntigravityTools antigravity_tools(Core& core);

/// Opens a terminal in which Pelko's own command line sets the tool up and signs the user in.
Result<void> open_antigravity_setup(Core& core);

/// Whether the editor was asked, in this run, to restart an outdated bridge.
bool bridge_restarted(Core& core);

json::Form json_form(json::Tag<AntigravityTools>);

}  // namespace pelko::setup
