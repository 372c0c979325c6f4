#include "base/ids.h"

#include <fmt/format.h>
#include <sodium.h>

#include <atomic>

#include "base/clock.h"
#include "base/encoding.h"

namespace pelko {

std::string random_bytes(size_t count) {
    [[maybe_unused]] static const int initialised = sodium_init();
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    return bytes;
}

std::string new_uuid() {
    std::string bytes = random_bytes(16);
    bytes[6] = char(0x40 | (bytes[6] & 0x0F));
    bytes[8] = char(0x80 | (bytes[8] & 0x3F));
    std::string uuid = to_hex(bytes);
    for (size_t dash : {8, 13, 18, 23}) uuid.insert(dash, 1, '-');
    return uuid;
}

std::string new_record_id(std::string_view prefix) {
    static std::atomic<uint64_t> counter = 1;
    return fmt::format("{}-{}-{}", prefix, now_ms(), counter++);
}

}  // namespace pelko
