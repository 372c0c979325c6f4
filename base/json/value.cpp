/*
 * Implements the JSON tree that can be read and edited without knowing its shape. A value holds
 * one alternative of a variant, and an object is a plain vector of members that is searched by
 * name. Reading steps that lead nowhere all end at one shared absent value, so chains of `[]` need
 * no checks. Editing goes through `set`, `append`, `push` and the `ensure_` methods, which replace
 * a value of the wrong kind and store null in place of an absent value. Text conversion is left to
 * the codec.
 */
#include "base/json/value.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "base/json/codec.h"
#include "base/text.h"

namespace pelko::json {

namespace {

using text::parse_number;

/// What is stored in an object is there, even when it was copied from a member that is not.
Value present(Value value) {
    // Otherwise `set("x", reply["missing"])` would store a member that `has` finds but whose
    // `exists` is false.
    return value.exists() ? std::move(value) : Value();
}

std::map<std::string_view, const Value*> values_by_name(const Object& object) {
    std::map<std::string_view, const Value*> values;
    // A later member overwrites an earlier one of the same name, so the last counts. Keys and
    // pointers refer into `object`, which must outlive the map.
    for (const auto& [name, value] : object) values[name] = &value;
    return values;
}

// Turns a:1, b:2, a:3 into a:3, b:2.
void keep_last_of_each_name(std::vector<Member>& members) {
    std::unordered_map<std::string_view, Member*> by_name;
    std::vector<Member> kept;
    kept.reserve(members.size());  // The index points into it.
    for (auto& member : members) {
        if (const auto earlier = by_name.find(member.name); earlier != by_name.end()) {
            earlier->second->value = std::move(member.value);
        } else {
            // The key must view the name in its new place, since the old string has been moved
            // from.
            auto& added = kept.emplace_back(std::move(member));
            by_name.emplace(added.name, &added);
        }
    }
    members = std::move(kept);
}

void edit_every_object(Value& value, void (*edit)(std::vector<Member>&)) {
    if (auto* elements = value.as_array()) {
        for (auto& element : *elements) edit_every_object(element, edit);
    } else if (auto* object = value.as_object()) {
        // Edits before going deeper, so that values about to be dropped are not visited and the
        // vector does not change while it is walked.
        edit(object->members());
        for (auto& member : *object) edit_every_object(member.value, edit);
    }
}

}  // namespace

// Defined here, like `size` and `begin`, because `Member` is still incomplete where the header
// declares `Object`.
Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Object::Object(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    // Goes through `append`, so a name listed twice is kept twice.
    for (const auto& [name, value] : members) append(name, value);
}

const Value& Object::operator[](std::string_view name) const {
    const auto* value = find(name);
    return value ? *value : Value::absent();
}

const Value* Object::find(std::string_view name) const {
    // Searches from the back, which makes the last of repeated members count: with a:1, a:2 it
    // finds 2. The cost grows with the number of members.
    const auto last = std::ranges::find(members_.rbegin(), members_.rend(), name, &Member::name);
    return last == members_.rend() ? nullptr : &last->value;
}

Value* Object::find(std::string_view name) {
    // Casting const away is allowed because this overload runs only on an object that is not
    // const.
    return const_cast<Value*>(std::as_const(*this).find(name));
}

Value& Object::set(std::string_view name, Value value) {
    // Of repeated members only the last is replaced, the one that `find` gives; earlier ones stay.
    if (auto* existing = find(name)) return *existing = present(std::move(value));
    return append(std::string(name), std::move(value));
}

Value& Object::append(std::string name, Value value) {
    members_.push_back({std::move(name), present(std::move(value))});
    // The reference holds only until members are added or removed, since the vector may then move
    // them.
    return members_.back().value;
}

bool Object::erase(std::string_view name) {
    // `name` may point into a member that is about to move.
    const auto is_named = [wanted = std::string(name)](const Member& member) {
        return member.name == wanted;
    };
    return std::erase_if(members_, is_named) > 0;
}

Object& Object::ensure_object(std::string_view name) {
    // A missing member is first added as null, which the value's own `ensure_object` then replaces
    // by an empty object.
    return (has(name) ? *find(name) : set(name, nullptr)).ensure_object();
}

Array& Object::ensure_array(std::string_view name) {
    return (has(name) ? *find(name) : set(name, nullptr)).ensure_array();
}

std::size_t Object::size() const {
    return members_.size();
}

bool Object::empty() const {
    return members_.empty();
}

Member* Object::begin() {
    return members_.data();
}

Member* Object::end() {
    return begin() + size();
}

const Member* Object::begin() const {
    return members_.data();
}

const Member* Object::end() const {
    return begin() + size();
}

bool Object::operator==(const Object& other) const {
    // Sorting by name makes the order irrelevant, and repeated names collapse first: a:1, a:2
    // equals a:2.
    return std::ranges::equal(
        values_by_name(*this), values_by_name(other), [](const auto& ours, const auto& theirs) {
            return ours.first == theirs.first && *ours.second == *theirs.second;
        });
}

bool Number::operator==(const Number& other) const {
    if (text == other.text) return true;
    // Whole numbers have one spelling, and none of them equals a number with a fraction.
    const auto floating = [](const std::string& token) {
        // So "1.50" equals "1.5", but "1e2" does not equal "100", which has neither fraction nor
        // exponent.
        return token.find_first_of(".eE") == std::string::npos ? std::nullopt
                                                               : parse_number<double>(token);
    };
    // The first test is needed because two empty results compare equal: without it "1" would equal
    // "2".
    return floating(text).has_value() && floating(text) == floating(other.text);
}

// Null is set explicitly, because the variant's own default is its first alternative, which means
// absent.
Value::Value() : data_(nullptr) {}
Value::Value(std::nullptr_t) : Value() {}
// Without this overload a string literal would fit `string_view` and `string` equally well and be
// ambiguous. `text` must not be a null pointer.
Value::Value(const char* text) : Value(std::string(text)) {}
Value::Value(std::string_view text) : Value(std::string(text)) {}
Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(double number)
    : Value(std::isfinite(number) ? Value(Number{floating_text(number)}) : Value()) {}
Value::Value(Number number) : data_(std::move(number)) {}
Value::Value(Array elements) : data_(std::move(elements)) {}
Value::Value(Object members) : data_(std::move(members)) {}
Value::Value(const std::vector<std::string>& texts) : Value(Array(texts.begin(), texts.end())) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value::~Value() = default;

Value& Value::operator=(const Value& other) {
    // The copy is complete before anything here changes, so `other` may be a part of this value,
    // and a copy that throws leaves it as it was.
    return *this = Value(other);
}

Value& Value::operator=(Value&& other) noexcept {
    // Taken out first, because `other` may be a part of this value: `reply = reply["result"]`.
    Value taken(std::move(other));
    data_ = std::move(taken.data_);
    offset_ = taken.offset_;
    return *this;
}

const Value& Value::absent() {
    // Built once, on first use. The other constructors give null at the least, so the absent state
    // is put in by hand.
    static const Value absent = [] {
        Value value;
        value.data_ = std::monostate{};
        return value;
    }();
    return absent;
}

std::optional<bool> Value::as_bool() const {
    return is_bool() ? std::optional(std::get<bool>(data_)) : std::nullopt;
}

std::optional<std::int64_t> Value::as_int() const {
    // Parsed from the written digits and not by way of a double, so 9007199254740993 comes back
    // exact.
    return is_number() ? parse_number<std::int64_t>(as_number()->text) : std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint() const {
    return is_number() ? parse_number<std::uint64_t>(as_number()->text) : std::nullopt;
}

std::optional<double> Value::as_double() const {
    return is_number() ? parse_number<double>(as_number()->text) : std::nullopt;
}

std::optional<std::string_view> Value::as_string() const {
    if (!is_string()) return std::nullopt;
    return std::get<std::string>(data_);
}

std::optional<std::string> Value::copy_string() const {
    // Copies the text if there is one; an empty optional stays empty.
    return std::optional<std::string>(as_string());
}

std::string_view Value::string_or(std::string_view fallback) const {
    // The result points into this value or into `fallback`, so whichever it is must outlive it.
    return as_string().value_or(fallback);
}

std::span<const Value> Value::elements() const {
    return is_array() ? std::span(*as_array()) : std::span<const Value>();
}

std::span<const Member> Value::members() const {
    return is_object() ? std::span(as_object()->members()) : std::span<const Member>();
}

const Value& Value::operator[](std::string_view name) const {
    return is_object() ? (*as_object())[name] : absent();
}

const Value& Value::operator[](std::size_t index) const {
    // `elements` is empty for anything but an array, so every index into another kind is absent.
    return index < elements().size() ? elements()[index] : absent();
}

const Value* Value::find(std::string_view name) const {
    return is_object() ? as_object()->find(name) : nullptr;
}

Value* Value::find(std::string_view name) {
    return is_object() ? as_object()->find(name) : nullptr;
}

Object& Value::ensure_object() {
    // Replacing the value destroys what it held, and with it whatever views and references pointed
    // inside.
    return is_object() ? *as_object() : data_.emplace<Object>();
}

Array& Value::ensure_array() {
    return is_array() ? *as_array() : data_.emplace<Array>();
}

Value& Value::set(std::string_view name, Value value) {
    // `value` is already an object of its own here, so `v.set("a", v)` still works when `v` is a
    // string that is replaced first.
    return ensure_object().set(name, std::move(value));
}

Value& Value::push(Value element) {
    return ensure_array().emplace_back(present(std::move(element)));
}

bool Value::erase(std::string_view name) {
    return is_object() && as_object()->erase(name);
}

void Value::drop_repeated_members() {
    edit_every_object(*this, keep_last_of_each_name);
}

bool Value::operator==(const Value& other) const {
    // Different kinds are never equal, so an absent value differs from null although `is_null`
    // holds for both. Offsets play no part.
    return data_ == other.data_;
}

Result<Value> parse(std::string_view text) {
    return from_text<Value>(text);
}

std::string to_text(const Value& value) {
    // The style leads to the codec's overload; without it this function would call itself.
    return to_text(value, Style::Compact);
}

std::string to_pretty_text(const Value& value) {
    return to_text(value, Style::Pretty);
}

std::string quoted(std::string_view text) {
    return to_text(text, Style::Compact);
}

}  // namespace pelko::json
