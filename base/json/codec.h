#pragma once

// Reads and writes anything that has a JSON form: flags, numbers, texts, `Value`, optionals (also
// smart pointers), lists, sets, maps keyed by text, and every type that declares
//
//     json::Form json_form(json::Tag<Card>);
//
// beside itself. The definition goes into one .cpp, which alone includes "base/json/form.h".

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader.h"
#include "base/json/tag.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/result.h"

namespace pelko::json {

/// How one type is read and written. `object` points to a value of that type.
class Codec {
public:
    virtual ~Codec() = default;
    /// Fills a freshly made object.
    virtual bool read(Reader& reader, void* object) const = 0;
    virtual void write(Writer& writer, const void* object) const = 0;
    /// Writes a record's members into an object that is open already.
    virtual void write_members(Writer& writer, const void* object) const;
    /// The name of an enumeration's value, or the tag of a variant's alternative.
    virtual std::string_view name_of(const void* object) const;
    /// Makes `object` the value or alternative of that name; false when there is none.
    virtual bool set_by_name(void* object, std::string_view name) const;
};

/// The JSON form of one type, as the functions of "base/json/form.h" build it.
class Form {
public:
    explicit Form(std::unique_ptr<const Codec> codec) : codec_(std::move(codec)) {}
    /// The codec, kept for the rest of the run: tasks may still write while the program exits.
    const Codec& keep() && { return *codec_.release(); }

private:
    std::unique_ptr<const Codec> codec_;
};

template <class T>
concept HasForm = requires {
    json_form(Tag<T>{});
};

template <HasForm T>
const Codec& codec_of() {
    static const Codec& codec = json_form(Tag<T>{}).keep();
    return codec;
}

/// The JSON name of an enumeration's value, or the tag of a variant's alternative.
template <HasForm T>
std::string_view name_of(const T& value) {
    return codec_of<T>().name_of(&value);
}

/// The value of an enumeration, or a blank alternative of a variant, by its exact JSON name.
template <HasForm T>
std::optional<T> from_name(std::string_view name) {
    T value{};
    if (!codec_of<T>().set_by_name(&value, name)) return std::nullopt;
    return value;
}

namespace detail {

template <class T>
concept Nullable = requires(T& value) {
    *value;
    value.reset();
};

template <class T>
concept Map = requires {
    typename T::mapped_type;
};

/// The name of an integer type in errors.
template <Integer T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    if (sizeof(T) == 1) return is_signed ? "i8" : "u8";
    if (sizeof(T) == 2) return is_signed ? "i16" : "u16";
    if (sizeof(T) == 4) return is_signed ? "i32" : "u32";
    return is_signed ? "i64" : "u64";
}

template <Integer T>
bool read_integer(Reader& reader, T& value, std::string_view expected = integer_name<T>()) {
    using Limits = std::numeric_limits<T>;
    std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t> number = 0;
    if constexpr (std::is_signed_v<T>) {
        reader.read_signed(number, Limits::min(), Limits::max(), expected);
    } else {
        reader.read_unsigned(number, Limits::max(), expected);
    }
    value = static_cast<T>(number);
    return reader.ok();
}

/// The text from which a record is read when its source is a parsed value.
std::string source_text(const Value& value, Source source);

}  // namespace detail

/// Reads the reader's next value into a freshly made `value`.
template <class T>
bool read(Reader& reader, T& value) {
    if constexpr (HasForm<T>) {
        return codec_of<T>().read(reader, &value);
    } else if constexpr (std::same_as<T, bool>) {
        return reader.read_bool(value);
    } else if constexpr (Integer<T>) {
        return detail::read_integer(reader, value);
    } else if constexpr (std::same_as<T, double>) {
        return reader.read_floating(value);
    } else if constexpr (std::same_as<T, std::string>) {
        std::string_view text;
        if (!reader.read_string(text)) return false;
        value = text;
        return true;
    } else if constexpr (std::same_as<T, Value>) {
        return reader.read_value(value);
    } else if constexpr (detail::Nullable<T>) {
        value.reset();
        if (reader.take_null()) return true;
        if constexpr (requires { value.emplace(); }) {
            return json::read(reader, value.emplace());
        } else {
            auto held = std::make_unique<std::remove_cvref_t<decltype(*value)>>();
            if (!json::read(reader, *held)) return false;
            value = std::move(held);
            return true;
        }
    } else if constexpr (detail::Map<T>) {
        if (!reader.begin_object()) return false;
        for (std::string_view name; reader.next_member(name);) {
            auto entry = value.insert_or_assign(std::string(name), typename T::mapped_type{}).first;
            if (!json::read(reader, entry->second)) return false;
        }
        return reader.ok();
    } else {
        static_assert(
            requires { value.begin(); }, "this type declares no json_form");
        if (!reader.begin_array()) return false;
        value.clear();
        while (reader.next_element()) {
            if constexpr (requires { value.emplace_back(); }) {
                if (!json::read(reader, value.emplace_back())) return false;
            } else {
                typename T::value_type element{};
                if (!json::read(reader, element)) return false;
                value.insert(std::move(element));
            }
        }
        return reader.ok();
    }
}

/// Appends `value`. A map's entries are written in the map's own order.
template <class T>
void write(Writer& writer, const T& value) {
    if constexpr (HasForm<T>) {
        codec_of<T>().write(writer, &value);
    } else if constexpr (std::same_as<T, bool>) {
        writer.boolean(value);
    } else if constexpr (Integer<T>) {
        using Widest = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
        writer.integer(Widest{value});
    } else if constexpr (std::same_as<T, double>) {
        writer.floating(value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        writer.string(value);
    } else if constexpr (std::same_as<T, Value> || std::same_as<T, Object>) {
        writer.value(value);
    } else if constexpr (detail::Nullable<T>) {
        value ? json::write(writer, *value) : writer.null();
    } else if constexpr (detail::Map<T>) {
        writer.begin_object();
        for (const auto& [name, entry] : value) {
            writer.name(name);
            json::write(writer, entry);
        }
        writer.end_object();
    } else {
        static_assert(
            requires { value.begin(); }, "this type declares no json_form");
        writer.begin_array();
        for (const auto& element : value) json::write(writer, element);
        writer.end_array();
    }
}

/// Appends one member to the object that is open.
template <class T>
void write_member(Writer& writer, std::string_view name, const T& value) {
    writer.name(name);
    json::write(writer, value);
}

template <class T>
std::string to_text(const T& value, Style style = Style::Compact) {
    Writer writer(style);
    json::write(writer, value);
    return writer.take();
}

/// How many bytes the compact text of the value takes.
template <class T>
size_t text_size(const T& value) {
    Writer writer;
    json::write(writer, value);
    return writer.size();
}

/// How many bytes each item takes in the compact text of the whole list, without the commas
/// between them. Written in one go, which is many times cheaper than one text for each item.
template <class T>
std::vector<size_t> item_sizes(const std::vector<T>& items) {
    Writer writer;
    writer.begin_array();
    std::vector<size_t> sizes;
    sizes.reserve(items.size());
    for (const auto& item : items) {
        const size_t before = writer.size() + (sizes.empty() ? 0 : 1);
        json::write(writer, item);
        sizes.push_back(writer.size() - before);
    }
    return sizes;
}

template <class T>
std::string to_pretty_text(const T& value) {
    return json::to_text(value, Style::Pretty);
}

/// Reads one whole document: all of it or, with the first error, nothing.
template <class T>
Result<T> from_text(std::string_view text, Source source = Source::Text) {
    Reader reader(text, source);
    Result<T> result{std::in_place};
    if (!json::read(reader, *result) || !reader.finish()) result = std::unexpected(reader.error());
    return result;
}

/// As `from_text`. An absent value reads as null, and errors carry no position.
template <class T>
Result<T> from_value(const Value& value, Source source = Source::Parsed) {
    return from_text<T>(detail::source_text(value, source), source);
}

/// Null for a value that is nested deeper than `max_depth`.
template <class T>
Value to_value(const T& value) {
    auto parsed = parse(json::to_text(value));
    return parsed ? std::move(*parsed) : Value();
}

}  // namespace pelko::json
