#pragma once

#include "base/paths.h"
#include "base/result.h"
#include "core/agent_files/hooks/hook_command.h"

/// Codex runs the hooks of its `hooks.json` that its `config.toml` trusts. Pelko adds to both,
/// after copying them into "codex" in the backups folder, and leaves a file alone that does not
/// parse. Every call blocks.
namespace pelko::codex_files {

/// Replaces an installation for another program or data folder. False when nothing had to change.
Result<bool> install_codex_hooks(const Path& codex_home, const hook_files::HookProgram& program,
                                 const Path& backups_folder);

/// Puts both files back byte for byte; of one that was edited since, only Pelko's part goes.
/// False when there was nothing to remove.
Result<bool> disconnect_codex_hooks(const Path& codex_home, const Path& backups_folder);

bool codex_hooks_connected(const Path& codex_home);

/// Whether `hooks.json` runs the hook program exactly as connecting would, judged by what its
/// JSON says rather than how it is written.
bool codex_hooks_current(const Path& codex_home, const hook_files::HookProgram& program);

}  // namespace pelko::codex_files
