#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace pelko {

/// Joins lambdas into one visitor for `std::visit`.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

/// Hashes any kind of text, so that an unordered collection keyed by strings can be searched with a
/// view (together with `std::equal_to<>`).
struct TextHash : std::hash<std::string_view> {
    using is_transparent = void;
};

/// Runs a function when its scope is left.
template <class Function>
class [[nodiscard]] Finally {
public:
    explicit Finally(Function function) : function_(std::move(function)) {}
    Finally(const Finally&) = delete;
    ~Finally() {
        if (armed_) function_();
    }

    void dismiss() { armed_ = false; }

private:
    Function function_;
    bool armed_ = true;
};

/// Whether a range holds the value: `contains(cards, id, &Card::id)`.
template <class Range, class Value, class Projection = std::identity>
constexpr bool contains(const Range& range, const Value& value, Projection projection = {}) {
    return std::ranges::find(range, value, projection) != std::ranges::end(range);
}

/// `is_one_of(tool, {"Edit", "Write"})`
constexpr bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
    return contains(choices, text);
}

/// The first element whose projection equals the value, or null: `find_by(cards, id, &Card::id)`.
template <class Range, class Value, class Projection>
constexpr auto* find_by(Range& range, const Value& value, Projection projection) {
    auto found = std::ranges::find(range, value, projection);
    return found == std::ranges::end(range) ? nullptr : &*found;
}

/// The value that a map holds under the key, or null.
template <class Map, class Key>
auto* lookup(Map& map, const Key& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace pelko
