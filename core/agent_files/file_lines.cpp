/*
 * Reads line files that may still be growing, either the tail at once or line by line from a
 * remembered offset. `for_each_finished_line` pulls from a descriptor and `LineSplitter` is pushed
 * blocks, but both hand over short lines whole and long ones in pieces. Offsets count the bytes
 * handed over or skipped, not those merely buffered.
 */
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
    // The first line may be cut, so it is dropped. For "ab\ncd\n" and a limit of 3, the four bytes
    // read are "\ncd\n": the extra byte is the line feed, and "cd\n" is kept whole.
    const auto halves = text::split_first(*bytes, "\n");
    return halves ? text::lossy_utf8(halves->after) : "";
}

Result<void> for_each_finished_line(const Descriptor& file, LinesRead& read,
                                    const LineReaders& readers) {
    std::string buffer(longest_line_bytes, '\0');
    size_t unfinished = 0;  // So many bytes at the buffer's start, which lie at `read.offset`.
    // Moves the offset even when nobody listens for long pieces, so that a later call resumes
    // within the line.
    const auto skip = [&](std::string_view piece, bool ends) {
        if (readers.long_piece) readers.long_piece(piece, ends);
        read.offset += piece.size();
        read.in_long_line = !ends;
    };
    while (true) {
        // Never 0, because a full buffer is skipped below before the next round. A read of 0 bytes
        // would look like the end of the file.
        const size_t room = std::min(block_bytes, buffer.size() - unfinished);
        const ssize_t count =
            ::pread(file.get(), buffer.data() + unfinished, room, off_t(read.offset + unfinished));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail_errno();
        // Bytes of an unfinished line are not in `read.offset`, so the next call reads them again.
        if (count == 0) return {};

        std::string_view rest(buffer.data(), unfinished + size_t(count));
        // The held bytes are known to have no line feed, so the first search starts behind them.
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
        // Source and target can overlap, which rules out a plain copy.
        std::char_traits<char>::move(buffer.data(), rest.data(), rest.size());
        unfinished = rest.size();
    }
}

void LineSplitter::add(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const size_t length = end == bytes.npos ? bytes.size() : end + 1;
        if (in_long_line_) {
            const auto piece = bytes.substr(0, std::min(length, longest_line_bytes));
            in_long_line_ = !piece.ends_with('\n');
            if (readers_.long_piece) readers_.long_piece(piece, !in_long_line_);
            offset_ += piece.size();
            bytes.remove_prefix(piece.size());
        } else if (pending_.size() + length >= longest_line_bytes) {
            // Too long to hold: what was held goes first, and the rest follows piece by piece.
            in_long_line_ = true;
            // The current bytes are not consumed here; the next round passes them on as pieces of
            // the long line.
            if (readers_.long_piece && !pending_.empty()) readers_.long_piece(pending_, false);
            offset_ += pending_.size();
            pending_.clear();
        } else if (end == bytes.npos) {
            pending_.append(bytes);
            bytes = {};
        } else {
            // A line that lies whole in `bytes` is handed over without a copy. Otherwise the view
            // points into `pending_`, which may be cleared only after the reader returns.
            const auto line = pending_.empty()
                                  ? bytes.substr(0, length)
                                  : std::string_view(pending_.append(bytes, 0, length));
            readers_.line(line, offset_);
            offset_ += line.size();
            pending_.clear();
            bytes.remove_prefix(length);
        }
    }
}

void LineSplitter::finish() {
    // A long line cut off by the end gets an empty last piece, so that its reader still sees
    // `ends`.
    if (in_long_line_ && readers_.long_piece) readers_.long_piece({}, true);
    if (!pending_.empty()) readers_.line(pending_, offset_);
    offset_ += pending_.size();
    pending_.clear();
    in_long_line_ = false;
}

}  // namespace pelko::agent_files
