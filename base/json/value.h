#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/kind.h"
#include "base/result.h"

namespace pelko::json {

class Value;
struct Member;

using Array = std::vector<Value>;

/// Members in the order in which they were read or added. A parsed object may hold a name more
/// than once; the last one is the one that counts.
class Object {
public:
    Object();
    Object(std::initializer_list<Member> members);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    /// The member's value, or an absent value. Never adds a member.
    const Value& operator[](std::string_view name) const;
    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);
    bool has(std::string_view name) const { return find(name) != nullptr; }

    /// Replaces the member's value where it stands, or adds the member at the end.
    Value& set(std::string_view name, Value value);
    /// Adds a member at the end, even when its name is taken.
    Value& append(std::string name, Value value);
    /// Removes every member of that name and keeps the order of the rest. False if there was none.
    bool erase(std::string_view name);
    /// The member as an object or array to edit: added when missing, replaced when of another kind.
    Object& ensure_object(std::string_view name);
    Array& ensure_array(std::string_view name);

    std::vector<Member>& members() { return members_; }
    const std::vector<Member>& members() const { return members_; }
    std::size_t size() const;
    bool empty() const;
    Member* begin();
    Member* end();
    const Member* begin() const;
    const Member* end() const;

    /// The order of members does not matter.
    bool operator==(const Object& other) const;

private:
    std::vector<Member> members_;
};

/// A number as it was written, so that rewriting somebody's file does not change it.
struct Number {
    std::string text;
    bool operator==(const Number& other) const;
};

/// A JSON document whose shape is not ours: another program's settings or protocol message.
///
///     json::Value request = json::Object{{"method", "turn/start"}, {"ids", json::Array{1, 2}}};
///     if (auto id = reply["result"]["thread"]["id"].as_string()) ...
///
/// Reading never fails and never changes the value: a step that leads nowhere gives an absent
/// value, and an accessor of the wrong kind gives nothing.
class Value {
public:
    Value();
    Value(std::nullptr_t);
    Value(const char* text);
    Value(std::string_view text);
    Value(std::string text);
    /// Infinities and NaN become null.
    Value(double number);
    Value(Number number);
    Value(Array elements);
    Value(Object members);
    template <std::same_as<bool> Flag>
    Value(Flag flag) : data_(flag) {}
    template <Integer T>
    Value(T number) : Value(Number{std::to_string(number)}) {}
    /// Null when unset.
    template <class T>
    requires std::constructible_from<Value, const T&> Value(const std::optional<T>& value)
        : Value(value ? Value(*value) : Value()) {}
    Value(const std::vector<std::string>& texts);

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    /// False for what `[]` gives when there is no such member or element.
    bool exists() const { return kind() != Kind::Absent; }
    /// True for null and for an absent value.
    bool is_null() const { return kind() <= Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    std::optional<bool> as_bool() const;
    /// Only a number written without fraction or exponent, and within the type's range.
    std::optional<std::int64_t> as_int() const;
    std::optional<std::uint64_t> as_uint() const;
    /// Any number.
    std::optional<double> as_double() const;
    const Number* as_number() const { return std::get_if<Number>(&data_); }
    /// Points into this value.
    std::optional<std::string_view> as_string() const;
    /// As `as_string`, for a text that is kept.
    std::optional<std::string> copy_string() const;
    std::string_view string_or(std::string_view fallback = {}) const;
    bool is_true() const { return as_bool() == true; }

    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }
    /// Empty for anything but an array, and for anything but an object.
    std::span<const Value> elements() const;
    std::span<const Member> members() const;

    const Value& operator[](std::string_view name) const;
    const Value& operator[](std::size_t index) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    const Value* find(std::string_view name) const;
    Value* find(std::string_view name);

    /// This value as an object or array to edit; a value of another kind is replaced by an empty
    /// one.
    Object& ensure_object();
    Array& ensure_array();
    Value& set(std::string_view name, Value value);
    Value& push(Value element);
    bool erase(std::string_view name);

    /// At every depth, keeps one member of each name: the last value, in the first one's place.
    void drop_repeated_members();

    /// Where the value began in the text that it was parsed from, in bytes; 0 for a built value.
    std::size_t offset() const { return offset_; }

    bool operator==(const Value& other) const;

    /// What `[]` gives for a step that leads nowhere. It is written as null.
    static const Value& absent();

private:
    friend class Reader;

    // In the order of `Kind`.
    std::variant<std::monostate, std::nullptr_t, bool, Number, std::string, Array, Object> data_;
    std::size_t offset_ = 0;
};

struct Member {
    std::string name;
    Value value;
};

/// Parses one whole document. The error ends in " at line L column C".
Result<Value> parse(std::string_view text);

/// Compact text: no white space between tokens.
std::string to_text(const Value& value);
/// Two spaces of indentation for each level, and no line break at the end.
std::string to_pretty_text(const Value& value);
/// `text` as a JSON string, quotation marks included.
std::string quoted(std::string_view text);

}  // namespace pelko::json
