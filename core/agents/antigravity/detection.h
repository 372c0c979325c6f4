#pragma once

#include "core/records/agent_setup.h"
#include "core/state/core.h"

namespace pelko::antigravity {

/// Where the editor is installed, if it is among the applications as a bundle. Blocks.
std::optional<Path> antigravity_app_path(const CoreConfig& config);

/// What opens the editor, where it is installed: its bundle, else its entry among the desktop's
/// applications, else its program on the PATH, the last two as application targets. Blocks.
std::optional<std::string> antigravity_editor_target(const CoreConfig& config);

/// Whether the editor is installed in one of those forms. Blocks.
bool is_editor_installed(const CoreConfig& config);

/// How far the editor is set up, leaving the command-line tool aside. Blocks.
DetectedAgent antigravity_detected_agent(const CoreConfig& config);

/// How far both forms are set up, and what they offer. Starts the refreshes of their models that
/// are due. Waits; call it without the lock.
DetectedAgent detect_antigravity(Core& core);

}  // namespace pelko::antigravity
