#include "core/agent_files/file_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/text.h"

namespace pelko::agent_files {

constexpr size_t block_bytes = 256 << 10;

std::optional<std::string> read_file_tail(const Path& path, size_t limit) {
    // One byte more tells whether anything was left out.
    const auto bytes = files::read_tail(path, limit + 1);
    if (!bytes) return std::nullopt;
    if (bytes->size() <= limit) return text::lossy_utf8(*bytes);
    const auto halves = text::split_first(*bytes, "\n");
    return halves ? text::lossy_utf8(halves->after) : "";
}

Result<void> for_each_finished_line(const Descriptor& file, LinesRead& read,
                                    const LineReaders& readers) {
    std::string buffer(longest_line_bytes, '\0');
    size_t unfinished = 0;  // So many bytes at the buffer's start, which lie at `read.offset`.
    const auto skip = [&](std::string_view piece, bool ends) {
        if (readers.long_piece) readers.long_piece(piece, ends);
        read.offset += piece.size();
        read.in_long_line = !ends;
    };
    while (true) {
        const size_t room = std::min(block_bytes, buffer.size() - unfinished);
        const ssize_t count =
            ::pread(file.get(), buffer.data() + unfinished, room, off_t(read.offset + unfinished));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail_errno();
        if (count == 0) return {};

        std::string_view rest(buffer.data(), unfinished + size_t(count));
        for (size_t end = rest.find('\n', unfinished); end != rest.npos; end = rest.find('\n')) {
            const auto line = rest.substr(0, end + 1);
            if (read.in_long_line || line.size() >= longest_line_bytes) {
                skip(line, true);
            } else {
                readers.line(line, read.offset);
                read.offset += line.size();
            }
            rest.remove_prefix(end + 1);
        }
        // A line that fills the buffer is too long to keep, and so is the rest of it.
        if (!rest.empty() && (read.in_long_line || rest.size() == buffer.size())) {
            skip(rest, false);
            rest = {};
        }
        std::char_traits<char>::move(buffer.data(), rest.data(), rest.size());
        unfinished = rest.size();
    }
}

}  // namespace pelko::agent_files
