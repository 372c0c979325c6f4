#include "core/agent_files/file_lines.h"

#include <unistd.h>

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

uint64_t for_each_finished_line(const Descriptor& file, uint64_t offset,
                                const std::function<void(std::string_view, uint64_t)>& use) {
    std::string buffer(block_bytes, '\0');
    size_t unfinished = 0;  // So many bytes at the buffer's start, which lie at `offset`.
    while (true) {
        if (unfinished == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t count = ::pread(file.get(), buffer.data() + unfinished,
                                      buffer.size() - unfinished, off_t(offset + unfinished));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return offset;

        std::string_view rest(buffer.data(), unfinished + size_t(count));
        for (size_t end = rest.find('\n', unfinished); end != rest.npos; end = rest.find('\n')) {
            use(rest.substr(0, end + 1), offset);
            offset += end + 1;
            rest.remove_prefix(end + 1);
        }
        std::char_traits<char>::move(buffer.data(), rest.data(), rest.size());
        unfinished = rest.size();
    }
}

}  // namespace pelko::agent_files
