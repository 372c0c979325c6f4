#pragma once

#include <span>
#include <string>
#include <string_view>

/// Codex runs every command through a shell. These give the command as the model wrote it.
namespace pelko::codex_files {

/// The script of `bash -lc SCRIPT` and its like; any other words joined with spaces.
std::string command_from_words(std::span<const std::string_view> words);

/// The same for the words quoted into one line. Any other line stays as it is.
std::string command_from_line(std::string_view line);

}  // namespace pelko::codex_files
