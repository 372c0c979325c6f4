#pragma once

#include <chrono>
#include <string_view>

namespace pelko::hook {

/// Writes all of `bytes` to `fd` unless whoever reads it takes none of them for `patience`, as a
/// pipe that nobody reads any more, or a stopped agent's, would hold the hook for ever. True when
/// every byte was written.
bool write_within(int fd, std::string_view bytes, std::chrono::steady_clock::duration patience);

}  // namespace pelko::hook
