#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/thread.h"

/// Codex runs every command through a shell. These give the command as the model wrote it, and
/// what became of a command or a change of files.
namespace pelko::codex_files {

/// The script of `bash -lc SCRIPT` and its like; any other words joined with spaces.
std::string command_from_words(std::span<const std::string_view> words);

/// The same for the words quoted into one line. Any other line stays as it is.
std::string command_from_line(std::string_view line);

/// Whether a command of that status ran. One that exits with an error counts as failed, but it
/// did run; one that the user declined, or that could not start, did not.
bool command_ran(std::string_view status, bool has_exit_code);

/// The files that a patch names, as it names them, in the order in which Codex changes them.
std::vector<std::string> patch_paths(std::string_view patch);

/// A change of files as Codex reports it: the files in the order of the patch when that is known,
/// and the error of one that failed.
struct FileChange {
    std::string_view status;
    std::vector<std::string> paths;
    std::string_view error;
    bool in_patch_order = true;
};

/// What became of each file: "Edited notes.txt", or "Did not edit notes.txt" for a change that the
/// user declined. Codex changes the files one by one and stops at the first it cannot write; when
/// the error names that file, the files before it were edited and the rest were not (without the
/// patch's order, only that file is known). Otherwise a failed change may have edited any of them,
/// and says so. "Edited files" and "Did not edit files" stand for a change that names no files.
std::vector<std::string> file_change_lines(const FileChange& change);

/// One activity item for those lines: the line itself, or a summary with the lines as its detail.
ThreadItem file_change_item(std::vector<std::string> lines);

}  // namespace pelko::codex_files
