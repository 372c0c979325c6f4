#pragma once

#include <span>
#include <string>
#include <string_view>

/// Codex runs every command through a shell. These give the command as the model wrote it, and
/// whether a command or a change of files took place.
namespace pelko::codex_files {

/// The script of `bash -lc SCRIPT` and its like; any other words joined with spaces.
std::string command_from_words(std::span<const std::string_view> words);

/// The same for the words quoted into one line. Any other line stays as it is.
std::string command_from_line(std::string_view line);

/// Whether a command of that status ran. One that exits with an error counts as failed, but it
/// did run; one that the user declined, or that could not start, did not.
bool command_ran(std::string_view status, bool has_exit_code);

/// The line for a change of files of that status, where Codex names no files: "Edited files", or
/// "Did not edit files" for one that the user declined or that failed.
std::string file_change_line(std::string_view status);

}  // namespace pelko::codex_files
