#pragma once

#include <concepts>
#include <cstdint>

namespace pelko::json {

/// What a JSON value is. `Absent` stands where a member or element was asked for and is not there.
enum class Kind : std::uint8_t { Absent, Null, Bool, Number, String, Array, Object };

/// Arrays and objects may be nested this deep; one more level is an error.
constexpr int max_depth = 127;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

}  // namespace pelko::json
