#pragma once

#include <variant>

namespace pelko {

/// Whether a variant holds one of the alternatives.
template <class... Alternatives>
bool holds_any(const auto& variant) {
    return (std::holds_alternative<Alternatives>(variant) || ...);
}

}  // namespace pelko
