#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "core/records/agent.h"

namespace pelko::hook_files {

/// A command in an agent's settings is ours when it mentions this name, wherever the program lies.
inline constexpr std::string_view hook_program_name = "pelko-hook";

/// How an agent reaches this Pelko.
struct HookProgram {
    Path path;
    /// Set only when the hook program would not find the data folder by itself.
    std::optional<Path> data_folder;
};

/// The data folder, unless it is the one that the hook program assumes: ".pelko" in `HOME`.
std::optional<Path> custom_data_dir(const Path& data_folder);

/// Whether the agents' settings can hold the way to the program. Their files are JSON or TOML,
/// which carry only UTF-8: a path that is not could be written only altered, and no agent would
/// find the program there. The error names the path.
Result<void> check_hook_program(const HookProgram& program);

/// The shell line of a hook entry. It succeeds silently once the program is gone from the disk.
std::string hook_shell_command(const HookProgram& program, AgentKind agent);

/// The text as one shell word, in quotes only where it needs them.
std::string shell_quote_arg(std::string_view word);

}  // namespace pelko::hook_files
