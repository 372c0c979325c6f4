#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::claude_files {

/// Numbers the uuids of a transcript in the order in which they turn up. A long transcript has
/// tens of thousands, each met about twice, so they lie side by side in one text instead of one
/// allocation each.
class UuidNumbers {
public:
    using Number = std::uint32_t;

    /// The uuid's number; a new uuid gets the next one.
    Number number_of(std::string_view uuid);
    std::optional<Number> find(std::string_view uuid) const;
    Number size() const { return Number(starts_.size()); }

private:
    struct Slot {
        std::uint32_t hash = 0;
        Number number_after = 0;  ///< One more than the number, so that 0 marks a free slot.
    };

    std::string_view uuid(Number number) const;
    /// The slot that holds the uuid, or the free one where it belongs.
    std::size_t slot_for(std::string_view uuid, std::uint32_t hash) const;
    void grow();

    std::string texts_;
    std::vector<std::size_t> starts_;  ///< Where each uuid begins in `texts_`.
    std::vector<Slot> slots_;          ///< Never more than three quarters full.
};

}  // namespace pelko::claude_files
