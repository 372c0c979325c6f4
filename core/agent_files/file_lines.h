#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"

/// Reading the files of JSON lines that agents append to while we read.
namespace pelko::agent_files {

inline constexpr size_t file_tail_bytes = 1 << 20;

/// A line of this many bytes or more, its line feed included, is never held whole. Agents' files
/// are the user's, and a line in them can be of any size.
inline constexpr size_t longest_line_bytes = 1 << 20;

/// The whole lines within the file's last `limit` bytes, as valid UTF-8.
std::optional<std::string> read_file_tail(const Path& path, size_t limit = file_tail_bytes);

/// How far a reader of a growing file of lines has come.
struct LinesRead {
    uint64_t offset = 0;
    /// Set while `offset` lies inside a line that is too long to hand over.
    bool in_long_line = false;
    bool operator==(const LinesRead&) const = default;
};

struct LineReaders {
    /// Each finished line shorter than `longest_line_bytes`, with its line feed and its place.
    std::function<void(std::string_view line, uint64_t offset)> line;
    /// The pieces of a longer line as they pass, each at most `longest_line_bytes`; `ends` on the
    /// piece with its line feed. The line itself is skipped.
    std::function<void(std::string_view piece, bool ends)> long_piece = nullptr;
};

/// Reads from `read.offset` on and moves it behind the last line handed over, or into a long line
/// that it skips. A line that is still being written is left for later, unless it is long already.
/// Fails when the file cannot be read; `read` then says how far it got.
Result<void> for_each_finished_line(const Descriptor& file, LinesRead& read,
                                    const LineReaders& readers);

/// Cuts bytes that arrive in blocks, such as those of a file being decompressed, into lines as
/// `for_each_finished_line` does, holding no more than `longest_line_bytes` of them.
class LineSplitter {
public:
    explicit LineSplitter(LineReaders readers) : readers_(std::move(readers)) {}

    void add(std::string_view bytes);
    /// The bytes have ended: a last line without its line feed is handed over too.
    void finish();

private:
    LineReaders readers_;
    /// The start of an unfinished line, which lies at `offset_`.
    std::string pending_;
    uint64_t offset_ = 0;
    bool in_long_line_ = false;
};

}  // namespace pelko::agent_files
