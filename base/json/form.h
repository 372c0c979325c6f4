#pragma once

// Builds JSON forms from tables. Only the .cpp that defines a `json_form` includes this.
//
//     json::Form json_form(json::Tag<CardOption>) {
//         return json::record("CardOption",
//                             json::required("id", &CardOption::id),
//                             json::if_set("note", &CardOption::note));
//     }
//
// A record is written as an object, in the table's order. It is read from an object (any order,
// unknown members skipped, a repeated one refused) or from an array of the values in that order.
// The templates here only turn a table into descriptors; the work is done once, in form.cpp.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/codec.h"

namespace pelko::json {

/// What a value costs whose one fault is a member named twice.
enum class Repeats : std::uint8_t {
    LastCounts,  ///< Nothing: the last of them counts.
    Fail,        ///< The value.
};

namespace detail {

using ReadFunction = bool (*)(Reader&, void*);
using WriteFunction = void (*)(Writer&, const void*);

struct Field {
    /// Empty for a flattened member.
    std::string_view name;
    std::size_t offset = 0;
    ReadFunction read = nullptr;
    WriteFunction write = nullptr;
    /// Null for a member that is always written.
    bool (*is_set)(const void*) = nullptr;
    bool needed_in_object = false;
    bool needed_in_array = false;
    bool skips_null = false;
};

struct Alternative {
    std::string_view tag;
    std::string_view name;
    std::vector<Field> fields;
    void* (*emplace)(void* variant);
    const void* (*get_if)(const void* variant);
};

struct EnumName {
    int value;
    std::string_view name;
};

Form record_form(std::string_view name, std::vector<Field> fields);
Form tagged_form(std::string_view name, std::string_view tag,
                 std::vector<Alternative> alternatives);
Form enumeration_form(std::vector<EnumName> names, int (*get)(const void*),
                      void (*set)(void*, int));
Form custom_form(ReadFunction read, WriteFunction write);

template <class T, auto Read = json::read<T>>
bool read_erased(Reader& reader, void* value) {
    return Read(reader, *static_cast<T*>(value));
}

template <class T, auto Write = json::write<T>>
void write_erased(Writer& writer, const void* value) {
    Write(writer, *static_cast<const T*>(value));
}

template <class T>
void write_members_erased(Writer& writer, const void* value) {
    codec_of<T>().write_members(writer, value);
}

template <class T>
bool is_set(const void* erased) {
    const T& value = *static_cast<const T*>(erased);
    if constexpr (requires { value.empty(); }) {
        return !value.empty();
    } else if constexpr (requires { value.is_null(); }) {
        return !value.is_null();
    } else {
        return static_cast<bool>(value);
    }
}

/// Hands the next value to `use` if it reads as a `T`. Only malformed JSON is a failure.
template <class T, Repeats repeats = Repeats::LastCounts>
bool attempt(Reader& reader, auto use) {
    const auto start = reader.mark();
    if (T value{}; json::read(reader, value)) {
        use(std::move(value));
        return true;
    }
    reader.rewind(start);
    if constexpr (repeats == Repeats::Fail) {
        return reader.skip_value();
    } else {
        Value parsed;
        if (!reader.read_value(parsed)) return false;
        if (auto value = from_value<T>(parsed)) use(std::move(*value));
        return true;
    }
}

template <class T>
bool read_tolerant(Reader& reader, T& member) {
    return attempt<T>(reader, [&](T&& value) { member = std::move(value); });
}

template <class T, Repeats repeats>
bool read_tolerant_entries(Reader& reader, T& map) {
    using Entry = typename T::mapped_type;
    if (reader.peek() != Kind::Object) return reader.skip_value();
    if (!reader.begin_object()) return false;
    for (std::string_view name; reader.next_member(name);) {
        const std::string key(name);
        map.erase(key);
        const auto keep = [&](Entry&& entry) { map.emplace(key, std::move(entry)); };
        if (!attempt<Entry, repeats>(reader, keep)) {
            return false;
        }
    }
    return reader.ok();
}

template <class T>
bool read_usize(Reader& reader, T& value) {
    if constexpr (Nullable<T>) {
        return reader.take_null() || read_usize(reader, value.emplace());
    } else {
        return read_integer(reader, value, "usize");
    }
}

bool read_non_empty(Reader& reader, std::string& text);

bool fail_tuple_length(Reader& reader, std::size_t size);

template <class T, auto... members>
bool read_tuple(Reader& reader, T& value) {
    if (!reader.begin_array()) return false;
    const bool is_whole = ((reader.next_element() && json::read(reader, value.*members)) && ...);
    if (!is_whole || reader.next_element()) return fail_tuple_length(reader, sizeof...(members));
    return reader.ok();
}

template <class T, auto... members>
void write_tuple(Writer& writer, const T& value) {
    writer.begin_array();
    (json::write(writer, value.*members), ...);
    writer.end_array();
}

}  // namespace detail

/// One row of a record's table. The modifiers can be chained.
template <class Record, class T>
struct Row {
    T Record::*pointer;
    detail::Field field;

    /// Null reads as if the member were missing. An optional takes null without this.
    Row or_null() && {
        field.skips_null = true;
        return *this;
    }
    /// May be missing from an object, but the array form must have its element.
    Row positional() && {
        field.needed_in_array = true;
        return *this;
    }
    /// A value that does not read costs only this member.
    Row tolerant() && { return std::move(*this).template read_with<detail::read_tolerant<T>>(); }
    /// For a map: an entry that does not read is dropped, and anything but an object is no entries.
    /// Of the members that an entry names twice, the last counts, unless `repeats` says otherwise.
    Row tolerant_entries(Repeats repeats = Repeats::LastCounts) && {
        return repeats == Repeats::Fail
                   ? std::move(*this)
                         .template read_with<detail::read_tolerant_entries<T, Repeats::Fail>>()
                   : std::move(*this)
                         .template read_with<
                             detail::read_tolerant_entries<T, Repeats::LastCounts>>();
    }
    /// For a text that is of no use when it is empty.
    Row non_empty() && { return std::move(*this).template read_with<detail::read_non_empty>(); }
    /// For a count that errors call "usize".
    Row usize() && { return std::move(*this).template read_with<detail::read_usize<T>>(); }
    /// Reads with `bool Read(Reader&, T&)` in place of the type's own form.
    template <auto Read>
    Row read_with() && {
        field.read = detail::read_erased<T, Read>;
        return *this;
    }
};

/// Always written (an unset optional as null). When missing, it keeps the value that the struct
/// gives it.
template <class Record, class T>
Row<Record, T> defaulted(std::string_view name, T Record::*pointer) {
    return {pointer,
            {.name = name, .read = detail::read_erased<T>, .write = detail::write_erased<T>}};
}

/// Always written, and an error when missing.
template <class Record, class T>
Row<Record, T> required(std::string_view name, T Record::*pointer) {
    auto row = defaulted(name, pointer);
    row.field.needed_in_object = row.field.needed_in_array = true;
    return row;
}

/// Written only when set (engaged, true, not zero, not empty), and may be missing.
template <class Record, class T>
Row<Record, T> if_set(std::string_view name, T Record::*pointer) {
    auto row = defaulted(name, pointer);
    row.field.is_set = detail::is_set<T>;
    return row;
}

/// A record or tagged variant whose members stand in the enclosing object itself. The enclosing
/// record has no array form.
template <class Record, class T>
Row<Record, T> flattened(T Record::*pointer) {
    return {pointer,
            {.name = {}, .read = detail::read_erased<T>, .write = detail::write_members_erased<T>}};
}

namespace detail {

template <class Record, class... Rows>
std::vector<Field> fields_of(Rows... rows) {
    [[maybe_unused]] const Record sample{};
    [[maybe_unused]] const auto* start = reinterpret_cast<const std::byte*>(&sample);
    ((rows.field.offset = static_cast<std::size_t>(
          reinterpret_cast<const std::byte*>(&(sample.*rows.pointer)) - start)),
     ...);
    return {rows.field...};
}

template <class T>
struct AlternativeRow {
    std::string_view tag;
    std::string_view name;
    std::vector<Field> fields;
};

}  // namespace detail

/// A struct of at most 64 members. `name` is what errors call it.
template <class Record, class... T>
Form record(std::string_view name, Row<Record, T>... rows) {
    return detail::record_form(name, detail::fields_of<Record>(rows...));
}

/// An enumeration by its names, in the order in which errors list them.
///
///     json::enumeration<Tone>({{Tone::NeedsYou, "needs_you"}, {Tone::Working, "working"}})
template <class Enum>
Form enumeration(std::initializer_list<std::pair<Enum, std::string_view>> names) {
    std::vector<detail::EnumName> erased;
    for (const auto& [value, name] : names) erased.push_back({static_cast<int>(value), name});
    return detail::enumeration_form(
        std::move(erased),
        [](const void* value) { return static_cast<int>(*static_cast<const Enum*>(value)); },
        [](void* value, int number) { *static_cast<Enum*>(value) = static_cast<Enum>(number); });
}

/// One alternative of `tagged`: its tag value, what errors call it, and its members.
template <class T, class... Rows>
detail::AlternativeRow<T> alternative(std::string_view tag, std::string_view name, Rows... rows) {
    return {tag, name, detail::fields_of<T>(rows...)};
}

/// A `std::variant` (or a struct derived from one) whose member `tag` names the alternative, with
/// the alternative's members beside it. The tag is written first and found anywhere; it is read
/// by name alone. Text may also give the record as an array that starts with the tag's name.
///
///     json::tagged<Schedule>("Schedule", "kind",
///         json::alternative<Daily>("daily", "Daily", json::required("at", &Daily::at)), ...)
template <class Variant, class... T>
Form tagged(std::string_view name, std::string_view tag, detail::AlternativeRow<T>... rows) {
    return detail::tagged_form(
        name, tag,
        {detail::Alternative{rows.tag, rows.name, std::move(rows.fields),
                             [](void* variant) -> void* {
                                 return &static_cast<Variant*>(variant)->template emplace<T>();
                             },
                             [](const void* variant) -> const void* {
                                 return std::get_if<T>(static_cast<const Variant*>(variant));
                             }}...});
}

/// A form of its own: `bool Read(Reader&, T&)` and `void Write(Writer&, const T&)`.
template <class T, auto Read, auto Write>
Form custom() {
    return detail::custom_form(detail::read_erased<T, Read>, detail::write_erased<T, Write>);
}

/// A struct that is an array of exactly these members, and has no object form.
template <class T, auto... members>
Form tuple() {
    return custom<T, detail::read_tuple<T, members...>, detail::write_tuple<T, members...>>();
}

/// For a custom reader: reads a string and converts it with `Result<T> parse(std::string_view)`.
/// `expected` names what is wanted when the value is no string.
template <class T>
bool read_parsed(Reader& reader, T& value, std::string_view expected, auto parse) {
    std::string_view text;
    if (!reader.read_string(text, expected)) return false;
    auto parsed = parse(text);
    if (!parsed && reader.source() == Source::Arguments) {
        return reader.fail_value("string " + quoted(text), expected);
    }
    if (!parsed) return reader.fail(parsed.error().message);
    value = std::move(*parsed);
    return true;
}

}  // namespace pelko::json
