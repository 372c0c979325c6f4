#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "base/result.h"

namespace pelko {

/// One end of a pipe or socket. Its calls wait as "base/runtime.h" describes. One task may read
/// while another writes; nothing that was read is lost when a wait is cut short.
class Stream {
public:
    static constexpr size_t unlimited = SIZE_MAX;

    Stream() = default;
    /// Makes the descriptor non-blocking.
    explicit Stream(Descriptor descriptor);

    /// The next line without its "\n", or the unfinished last one; nothing at the end of input.
    /// A line over `limit` bytes fails with the code EMSGSIZE, and the next call goes on after it.
    Result<std::optional<std::string>> read_line(size_t limit = unlimited);
    /// Whatever arrives next; empty at the end of input.
    Result<std::string> read_some();
    /// Reads to the end of input and keeps the first `limit` bytes.
    Result<std::string> read_all(size_t limit = unlimited);

    /// Writes all of it. A reader that is gone is an error, not a signal.
    Result<void> write(std::string_view bytes);
    Result<void> write_line(std::string_view line);
    /// Tells the peer of a socket that nothing more will be written.
    void finish_writing();

    /// Only when nobody is waiting on the stream.
    void close() { *this = {}; }
    bool is_open() const { return bool(descriptor_); }
    int fd() const { return descriptor_.get(); }

private:
    /// Adds to the buffer; false at the end of input.
    Result<bool> fill();
    /// The line of `size` bytes that begins the unread part, and the line break after it.
    std::string take_line(size_t size);
    std::string_view buffered() const { return std::string_view(buffer_).substr(consumed_); }

    Descriptor descriptor_;
    std::string buffer_;
    size_t consumed_ = 0;
    bool skipping_long_line_ = false;
};

}  // namespace pelko
