#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "core/state/core.h"

/// Finding the `claude` program. Call none of this under the core lock.
namespace pelko::claude {

/// Compared number by number.
using Version = std::vector<std::uint64_t>;

/// Reads at least two numbers with dots between them, and nothing else.
std::optional<Version> parse_version(std::string_view text);

/// The configured program alone, or else the newest of those in the Claude desktop application, on
/// the PATH and in the usual places. The answer is kept for a while. Waits.
std::optional<Path> find_claude_binary(Core& core, std::string_view search_path);

/// The answer that is kept for this PATH, if it is younger than `max_age`: a program, or that there
/// is none. The latter never counts for long.
std::optional<std::optional<Path>> cached_claude_binary(Core& core, std::string_view search_path,
                                                        Duration max_age);

/// The program's version for a caller that cannot wait long: what is known of its file, or else one
/// run of it within `limit`, which is kept. Nothing when that run fails or is late, or a slow run
/// of the same file is still under way in the background; it tries no second time. Waits.
std::optional<Version> claude_version_within(Core& core, const Path& program,
                                             std::string_view search_path, Duration limit);

/// The login shell has told a new PATH, on which there may be another program. Waits.
void on_shell_path_resolved(Core& core);

/// The command for a run in the agents' environment, as the account with that folder.
Command claude_helper_command(const Core& core, const Path& program,
                              const std::optional<Path>& account_folder);

/// The same for a question that Pelko asks by itself: in a folder of its own, and with no update on
/// the side. Waits.
Command claude_query_command(const Core& core, const Path& program,
                             const std::optional<Path>& account_folder);

}  // namespace pelko::claude
