/*
 * Reads and writes a non-blocking descriptor, making the task wait when it is not ready. Reads go
 * through one buffer: `fill` appends to it, and `consumed_` marks how much of its front has been
 * handed out. Bytes left over by one kind of read are thus the first that the next one gives.
 */
#include "base/stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "base/runtime.h"
#include "base/system_call.h"

namespace pelko {
namespace {

constexpr size_t read_size_bytes = 16 << 10;
/// A buffer that a long line made larger than this is let go once what it holds has been read.
constexpr size_t kept_buffer_bytes = 1 << 20;

bool would_block(const Result<ssize_t>& result) {
    return !result && result.error().code == EAGAIN;
}

}  // namespace

Stream::Stream(Descriptor descriptor) : descriptor_(std::move(descriptor)) {
    // Done once per process: writing to a closed peer then fails with an error instead of ending
    // the program.
    [[maybe_unused]] static const auto ignoring_broken_pipes = signal(SIGPIPE, SIG_IGN);
    fcntl(fd(), F_SETFL, fcntl(fd(), F_GETFL) | O_NONBLOCK);
}

Result<bool> Stream::fill() {
    // A peer that never pauses must not starve the other tasks.
    yield_now();
    // Moves the unread bytes to the front, which invalidates views into the buffer.
    buffer_.erase(0, std::exchange(consumed_, 0));
    if (buffer_.capacity() > kept_buffer_bytes && buffer_.size() < buffer_.capacity() / 4) {
        buffer_.shrink_to_fit();
    }
    while (true) {
        char chunk[read_size_bytes];
        const auto count = system_call([&] { return ::read(fd(), chunk, sizeof chunk); });
        if (!would_block(count)) {
            buffer_.append(chunk, TRY(count));
            return *count > 0;
        }
        wait_readable(fd());
    }
}

Result<std::optional<std::string>> Stream::read_line(size_t limit) {
    // Counts from the start of the unread bytes, so it still holds after `fill` has moved them,
    // and no byte is searched twice.
    size_t searched = 0;
    while (true) {
        const std::string_view rest = buffered();
        const size_t end = rest.find('\n', searched);
        const std::string_view line = rest.substr(0, end);
        const bool is_whole = end != rest.npos;
        if (skipping_long_line_ || line.size() > limit) {
            consumed_ += line.size() + is_whole;
            // A long line fails once, when it first exceeds the limit. If its end has not come
            // yet, the next call drops the rest and goes on to the following line.
            if (!std::exchange(skipping_long_line_, !is_whole)) return fail_errno(EMSGSIZE);
            if (is_whole) continue;
        } else if (is_whole) {
            return take_line(line.size());
        } else {
            searched = rest.size();
        }
        if (TRY(fill())) continue;
        // `fill` has removed what was consumed, so anything left is a last line without a newline.
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
    }
}

std::string Stream::take_line(size_t size) {
    // Steps over the newline too. With "ab\ncd\n", `consumed_` 3 and size 2, it becomes 6, the
    // buffer's end; cutting to 5 and erasing 3 leaves "cd".
    const size_t start = std::exchange(consumed_, consumed_ + size + 1);
    if (consumed_ < buffer_.size()) return buffer_.substr(start, size);
    // Nothing was read past the line: it takes the buffer, so that a long line leaves no copy.
    buffer_.resize(size + start);
    buffer_.erase(0, start);
    consumed_ = 0;
    return std::exchange(buffer_, {});
}

// An empty result means the end of the stream.
Result<std::string> Stream::read_some() {
    if (buffered().empty()) TRY(fill());
    std::string bytes(buffered());
    consumed_ = buffer_.size();
    return bytes;
}

Result<std::string> Stream::read_all(size_t limit) {
    do {
        // Drops what exceeds the limit but reads on to the end, so the peer can finish writing.
        if (buffered().size() > limit) buffer_.resize(consumed_ + limit);
    } while (TRY(fill()));
    return std::exchange(buffer_, {});
}

Result<void> Stream::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto count = system_call([&] { return ::write(fd(), bytes.data(), bytes.size()); });
        if (would_block(count)) {
            wait_writable(fd());
        } else {
            // A write may take only part of the bytes; the rest goes in the next round.
            bytes.remove_prefix(TRY(count));
        }
    }
    return {};
}

Result<void> Stream::write_line(std::string_view line) {
    return write(std::string(line) + '\n');
}

void Stream::finish_writing() {
    shutdown(fd(), SHUT_WR);
}

}  // namespace pelko
