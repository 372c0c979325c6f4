#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "base/paths.h"

/// Reading the files of JSON lines that agents append to while we read.
namespace pelko::agent_files {

inline constexpr size_t file_tail_bytes = 1 << 20;

/// The whole lines within the file's last `limit` bytes, as valid UTF-8.
std::optional<std::string> read_file_tail(const Path& path, size_t limit = file_tail_bytes);

/// Hands over each finished line from `offset` on, with its line feed and its place in the file,
/// and returns the offset behind the last one. A line that is still being written is left for
/// later.
uint64_t for_each_finished_line(
    const Descriptor& file, uint64_t offset,
    const std::function<void(std::string_view line, uint64_t offset)>& use);

}  // namespace pelko::agent_files
