#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "core/records/thread.h"

/// Where the composer's completions come from. All of these block, and none reports a failure.
namespace pelko::chats {

inline constexpr size_t completions_limit = 50;

/// The "<name>.md" files of a folder, and the "<name>/SKILL.md" files of one.
void scan_command_folder(const Path& folder, std::string_view name_prefix,
                         std::vector<Completion>& found);
void scan_skill_folder(const Path& folder, std::vector<Completion>& found);

/// The first of the commands whose names hold the query, each name once, by name.
std::vector<Completion> matching_commands(std::vector<Completion> commands,
                                          std::string_view lower_query);

/// The first files of the folder whose paths hold the query, as git lists them, or else ripgrep.
std::vector<Completion> matching_files(const Path& folder, std::string_view lower_query,
                                       const std::string& search_path);

}  // namespace pelko::chats
