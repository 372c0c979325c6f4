#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko {

/// A version by Semantic Versioning 2.0.0, such as "1.4.0-beta.2+linux".
struct SemanticVersion {
    std::array<uint64_t, 3> numbers{};  ///< Major, minor and patch.
    std::string pre_release;
    std::string build;

    static std::optional<SemanticVersion> parse(std::string_view text);

    /// By precedence; the build only breaks ties.
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion&) const = default;
};

}  // namespace pelko
