#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/kind.h"

namespace pelko::json {

class Value;
struct ViewMember;

/// A read-only value inside the text that a `Parser` parsed last: the fast way through transcripts
/// and rollouts. It reads like `Value`: a step that leads nowhere gives an absent view, and an
/// accessor of the wrong kind gives nothing. Pass it by value. The view and the texts that it hands
/// out die with the parser's next `parse`.
class View {
public:
    /// An absent view.
    View() = default;

    Kind kind() const { return kind_; }
    bool exists() const { return kind_ != Kind::Absent; }
    /// True for null and for an absent view.
    bool is_null() const { return kind_ <= Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::Number; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }

    std::optional<bool> as_bool() const;
    /// Only a number written without fraction or exponent, and within the type's range.
    std::optional<std::int64_t> as_int() const;
    std::optional<std::uint64_t> as_uint() const;
    /// Any number.
    std::optional<double> as_double() const;
    std::optional<std::string_view> as_string() const;
    /// As `as_string`, for a text that is kept.
    std::optional<std::string> copy_string() const;
    std::string_view string_or(std::string_view fallback = {}) const;
    bool is_true() const { return as_bool() == true; }

    /// The last member of that name.
    View operator[](std::string_view name) const;
    /// Walks the array up to `index`; to visit every element, use `elements`.
    View operator[](std::size_t index) const;
    bool has(std::string_view name) const { return (*this)[name].exists(); }

    /// Empty for anything but an array, and for anything but an object.
    std::vector<View> elements() const;
    std::vector<ViewMember> members() const;

    /// A copy that outlives the parser.
    Value to_value() const;

private:
    friend struct ViewAccess;

    std::array<std::uintptr_t, 2> element_{};
    Kind kind_ = Kind::Absent;
};

struct ViewMember {
    std::string_view name;
    View value;
};

/// Holds what views point into. Keep one for all the lines of a file: it reuses its buffers.
class Parser {
public:
    Parser();
    Parser(Parser&&) noexcept;
    Parser& operator=(Parser&&) noexcept;
    ~Parser();

    /// The document's root, or an absent view when `text` is not JSON or holds a number that does
    /// not fit 64 bits. Does not keep `text`.
    View parse(std::string_view text) &;
    /// As `parse`, but a text that fails only by whole numbers beyond 64 bits, which then read as
    /// fractions (as null past their range), or by values nested deeper than `max_depth`, which
    /// read as null, is read all the same. For the lines of agents' files, of which a message must
    /// not vanish for one such number or level. As fast as `parse` for a text that it takes.
    View parse_within_limits(std::string_view text) &;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Compact text: no white space between tokens.
std::string to_text(View view);

}  // namespace pelko::json
