#pragma once

namespace pelko::platform {

/// From now on, a block of a megabyte or more gives its memory back to the system as it is freed,
/// at the cost of a system call; smaller ones are still kept for reuse. Otherwise the allocator
/// keeps what long requests took, and the process stays as large as it was at their peak.
void return_large_blocks_when_freed();

}  // namespace pelko::platform
