#pragma once

#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "core/agent_files/hooks/hook_command.h"

/// Our entries in Claude Code's settings. Everything else in the file stays as the user has it.
namespace pelko::hook_files {

/// Puts our entries after the user's own, in place of any that were there before.
void install_agent_hooks(json::Object& settings, std::string_view command);

/// Removes our entries, and the groups, events and "hooks" member that held nothing else.
void strip_hook_entries(json::Object& settings);

/// Whether the file holds exactly the entries that connecting would write: never for a program that
/// `check_hook_program` refuses.
bool agent_hooks_present(const Path& settings_file, const HookProgram& program);

/// These change the file only when they must, and then after a copy into `backups`/claude. A file
/// that cannot be read is left alone. They give whether anything was written.
Result<bool> connect_claude_hooks(const Path& settings_file, const HookProgram& program,
                                  const Path& backups);
Result<bool> disconnect_claude_hooks(const Path& settings_file, const Path& backups);

}  // namespace pelko::hook_files
