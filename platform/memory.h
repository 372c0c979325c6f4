#pragma once

#include <cstdint>
#include <optional>

namespace pelko::platform {

/// From now on, a block of a megabyte or more gives its memory back to the system as it is freed,
/// at the cost of a system call; smaller ones are still kept for reuse. Otherwise the allocator
/// keeps what long requests took, and the process stays as large as it was at their peak.
void return_large_blocks_when_freed();

/// How many bytes this process could take at most: the least of the system's memory in all, what
/// the process's control group allows beyond what the group uses, and what the process's own limit
/// leaves of its address space. The system's memory is taken whole, not what is free at this
/// moment, so that a passing shortage does not make the process refuse what it can take once the
/// system has given back its caches. Nothing where none of them can be learnt.
std::optional<uint64_t> memory_to_take();

}  // namespace pelko::platform
