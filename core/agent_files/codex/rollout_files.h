#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/result.h"

/// Readers of what Codex keeps in its home folder. They block, take no lock, and treat whatever
/// cannot be read as not being there.
///
/// Each thread is a *rollout*: one JSON record a line, appended while the thread runs, and
/// compressed with zstd once Codex archives it.
namespace pelko::codex_files {

/// No reader that looks at single lines goes further than this for one.
constexpr size_t longest_rollout_line_bytes = 1 << 20;

Path live_rollouts_folder(const Path& codex_home);
Path archived_rollouts_folder(const Path& codex_home);

/// The folders of the days that have live rollouts, newest first.
std::vector<Path> scan_rollout_dirs(const Path& codex_home);

/// What stands between "rollout-" and the extension, if this is a rollout's file name.
std::optional<std::string_view> rollout_stem(std::string_view file_name);

/// A thread's rollout: directly inside one folder, among the live ones, and live or else archived.
std::optional<Path> find_rollout_file(const Path& folder, std::string_view thread_id);
std::optional<Path> find_live_rollout(const Path& codex_home, std::string_view thread_id);
std::optional<Path> find_rollout(const Path& codex_home, std::string_view thread_id);

bool is_compressed(const Path& rollout);

/// The rollout's text, decompressed if need be, up to `limit` bytes.
Result<std::string> read_rollout(const Path& rollout, size_t limit = SIZE_MAX);

/// Hands over each line of the rollout, decompressed if need be, without its line break. A line of
/// `agent_files::longest_line_bytes` or more is passed over, and never held whole. Fails when the
/// file cannot be read or decompressed; the lines before the fault were handed over.
Result<void> for_each_rollout_line(const Path& rollout,
                                   const std::function<void(std::string_view line)>& take);

/// Hands over the lines of an uncompressed rollout newest first, each with the place where it
/// begins, for as long as `take` returns true. Lines are as `for_each_rollout_line` gives them, and
/// a line that is too long for it is passed over here too.
Result<void> for_each_line_from_end(
    const Path& rollout, const std::function<bool(std::string_view line, uint64_t offset)>& take);

/// Hands over the rollout's last lines oldest first: going back from its end, those that `needed`
/// holds for, up to the first that it does not. A compressed rollout has no end to seek to, and
/// hands over all of its lines, unasked.
Result<void> for_each_last_line(const Path& rollout,
                                const std::function<bool(std::string_view line)>& needed,
                                const std::function<void(std::string_view line)>& take);

/// The whole lines within the last `limit` bytes. A compressed rollout has no end to seek to, and
/// is read through to keep its last lines.
std::string read_rollout_tail(const Path& rollout, size_t limit);

}  // namespace pelko::codex_files
