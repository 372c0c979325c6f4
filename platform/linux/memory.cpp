#include "platform/memory.h"

#include <malloc.h>

namespace pelko::platform {

void return_large_blocks_when_freed() {
    // Setting the threshold also keeps the allocator from raising it after each large block that
    // is freed, which is what would otherwise keep such blocks in the heap.
    constexpr int large_block_bytes = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, large_block_bytes);
}

}  // namespace pelko::platform
