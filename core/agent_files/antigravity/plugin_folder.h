#pragma once

#include "base/paths.h"
#include "base/result.h"
#include "core/agent_files/antigravity/plugin_files.h"

/// The plug-in lies among the user's files. A manifest in the data folder lists the files and
/// folders that Pelko made there, and no others are ever replaced or removed. Every call blocks.
namespace pelko::antigravity_files {

Path antigravity_plugin_folder(const Path& gemini_home);

/// Installs the plug-in, or brings it up to date. True when a file was written. Refuses a program
/// that `check_hook_program` refuses.
Result<bool> connect_antigravity(const Path& gemini_home, const Path& data_folder,
                                 const PluginOptions& options);

/// A folder that still holds something of the user's stays, and stays listed. True when there was
/// something to remove.
Result<bool> remove_antigravity_plugin(const Path& data_folder);

bool antigravity_bridge_installed(const Path& gemini_home, const Path& data_folder);

}  // namespace pelko::antigravity_files
