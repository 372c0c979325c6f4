#pragma once

#include <cstdint>
#include <optional>

namespace pelko::platform {

/// From now on, a block of a megabyte or more gives its memory back to the system as it is freed,
/// at the cost of a system call; smaller ones are still kept for reuse. Otherwise the allocator
/// keeps what long requests took, and the process stays as large as it was at their peak.
void return_large_blocks_when_freed();

/// How many more bytes this process can take before an allocation fails or the system runs short:
/// the least of the memory that the system has free, what the process's control group allows
/// beyond what the group uses, and what the process's own limit leaves of its address space.
/// Nothing where none of them can be learnt.
std::optional<uint64_t> memory_available();

}  // namespace pelko::platform
