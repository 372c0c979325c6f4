#include "core/agent_files/claude/uuid_numbers.h"

#include <functional>

namespace pelko::claude_files {
namespace {

constexpr std::size_t first_slots = 1024;

std::uint32_t hash_of(std::string_view uuid) {
    return std::uint32_t(std::hash<std::string_view>{}(uuid));
}

}  // namespace

UuidNumbers::Number UuidNumbers::number_of(std::string_view uuid) {
    // A line's parent is most often the line before it.
    if (size() > 0 && this->uuid(size() - 1) == uuid) return size() - 1;
    if ((std::size_t(size()) + 1) * 4 > slots_.size() * 3) grow();
    const auto hash = hash_of(uuid);
    Slot& slot = slots_[slot_for(uuid, hash)];
    if (slot.number_after != 0) return slot.number_after - 1;
    starts_.push_back(texts_.size());
    texts_ += uuid;
    slot = {hash, size()};
    return size() - 1;
}

std::optional<UuidNumbers::Number> UuidNumbers::find(std::string_view uuid) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[slot_for(uuid, hash_of(uuid))];
    if (slot.number_after == 0) return std::nullopt;
    return slot.number_after - 1;
}

std::string_view UuidNumbers::uuid(Number number) const {
    const std::size_t end = number + 1 < size() ? starts_[number + 1] : texts_.size();
    return std::string_view(texts_).substr(starts_[number], end - starts_[number]);
}

std::size_t UuidNumbers::slot_for(std::string_view uuid, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.number_after == 0 ||
            (slot.hash == hash && this->uuid(slot.number_after - 1) == uuid)) {
            return at;
        }
    }
}

void UuidNumbers::grow() {
    const auto old =
        std::exchange(slots_, std::vector<Slot>(std::max(first_slots, 2 * slots_.size())));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.number_after == 0) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].number_after != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace pelko::claude_files
