#include "platform/memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace pelko::platform {
namespace {

constexpr uint64_t kibibyte = 1024;

/// The number of kibibytes on the line of /proc's `file` that starts with `key`, in bytes.
std::optional<uint64_t> kibibytes_of(const Path& file, std::string_view key) {
    const auto text = files::read(file);
    if (!text) return {};
    for (const auto line : text::lines(*text)) {
        if (!line.starts_with(key)) continue;
        auto value = text::trim(line.substr(key.size()));
        if (value.ends_with("kB")) value = text::trim(value.substr(0, value.size() - 2));
        const auto number = text::parse_number<uint64_t>(value);
        return number ? std::optional(*number * kibibyte) : std::nullopt;
    }
    return {};
}

std::optional<uint64_t> number_in(const Path& file) {
    const auto text = files::read(file);
    return text ? text::parse_number<uint64_t>(text::trim(*text)) : std::nullopt;
}

/// What the control group (of the unified hierarchy) still allows; nothing without a limit.
std::optional<uint64_t> left_in_control_group() {
    const auto membership = files::read("/proc/self/cgroup");
    if (!membership) return {};
    for (const auto line : text::lines(*membership)) {
        if (!line.starts_with("0::")) continue;
        const Path group = Path("/sys/fs/cgroup") / Path(line.substr(3)).relative_path();
        const auto most = number_in(group / "memory.max");
        const auto used = number_in(group / "memory.current");
        if (!most || !used) return {};
        return *most > *used ? *most - *used : 0;
    }
    return {};
}

/// What the limit on the address space leaves; nothing without a limit.
std::optional<uint64_t> left_of_address_space() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    const auto used = kibibytes_of("/proc/self/status", "VmSize:").value_or(0);
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

void return_large_blocks_when_freed() {
    // Setting the threshold also keeps the allocator from raising it after each large block that
    // is freed, which is what would otherwise keep such blocks in the heap.
    constexpr int large_block_bytes = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, large_block_bytes);
}

std::optional<uint64_t> memory_to_take() {
    std::optional<uint64_t> least;
    for (const auto left : {kibibytes_of("/proc/meminfo", "MemTotal:"), left_in_control_group(),
                            left_of_address_space()}) {
        if (left) least = std::min(least.value_or(*left), *left);
    }
    return least;
}

}  // namespace pelko::platform
