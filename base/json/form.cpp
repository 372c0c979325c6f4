#include "base/json/form.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace pelko::json::detail {

namespace {

/// One bit for each member of a record.
using FieldSet = std::uint64_t;
constexpr std::size_t max_fields = 64;

std::string count_of_elements(std::size_t count) {
    return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

bool fail_missing(Reader& reader, std::string_view name) {
    return reader.fail(fmt::format("missing field `{}`", name));
}

bool fail_duplicate(Reader& reader, std::string_view name) {
    return reader.fail(fmt::format("duplicate field `{}`", name));
}

bool fail_length(Reader& reader, std::size_t length, std::string_view expected) {
    return reader.fail(fmt::format("invalid length {}, expected {}", length, expected));
}

bool fail_unknown(Reader& reader, std::string_view name,
                  const std::vector<std::string_view>& known) {
    const bool is_long = known.size() > 2;
    return reader.fail(fmt::format("unknown variant `{}`, expected {}`{}`", name,
                                   is_long ? "one of " : "",
                                   fmt::join(known, is_long ? "`, `" : "` or `")));
}

class RecordCodec final : public Codec {
public:
    RecordCodec(std::string description, std::vector<Field> fields)
        : description_(std::move(description)), fields_(std::move(fields)) {
        if (fields_.size() > max_fields) throw std::logic_error(description_ + " is too large");
        for (std::size_t index = 0; index < fields_.size(); ++index) {
            if (fields_[index].needed_in_object) needed_ |= FieldSet{1} << index;
        }
        has_flattened_ = std::ranges::any_of(fields_, is_flattened);
    }

    bool read(Reader& reader, void* object) const override {
        if (reader.peek() != Kind::Array) return read_object(reader, object);
        return has_array_form() ? reader.begin_array() && read_elements(reader, object)
                                : reader.fail_type(description_);
    }

    bool has_array_form() const { return !has_flattened_; }

    /// Reads the rest of an array that has been entered.
    bool read_elements(Reader& reader, void* object) const {
        std::size_t count = 0;
        for (; reader.next_element(); ++count) {
            if (count == fields_.size()) return fail_surplus(reader);
            if (!read_field(reader, fields_[count], object)) return false;
        }
        for (; reader.ok() && count < fields_.size(); ++count) {
            if (!fields_[count].needed_in_array) continue;
            return fail_length(reader, count,
                               description_ + " with " + count_of_elements(fields_.size()));
        }
        return reader.ok();
    }

    void write(Writer& writer, const void* object) const override {
        writer.begin_object();
        write_members(writer, object);
        writer.end_object();
    }

    void write_members(Writer& writer, const void* object) const override {
        for (const auto& field : fields_) {
            const void* member = static_cast<const std::byte*>(object) + field.offset;
            if (field.is_set && !field.is_set(member)) continue;
            if (!is_flattened(field)) writer.plain_name(field.name);
            field.write(writer, member);
        }
    }

private:
    static bool is_flattened(const Field& field) { return field.name.empty(); }

    static bool read_field(Reader& reader, const Field& field, void* object) {
        if (field.skips_null && reader.take_null()) return true;
        return field.read(reader, static_cast<std::byte*>(object) + field.offset);
    }

    bool read_object(Reader& reader, void* object) const {
        const auto start = reader.mark();
        if (!read_named_members(reader, object)) return false;
        if (!has_flattened_) return true;
        // A flattened record reads the same object again, and skips the members that are ours.
        for (const auto& field : fields_) {
            if (!is_flattened(field)) continue;
            reader.rewind(start);
            if (!read_field(reader, field, object)) return false;
        }
        return true;
    }

    bool read_named_members(Reader& reader, void* object) const {
        if (!reader.begin_object(description_)) return false;
        FieldSet seen = 0;
        std::size_t likely = 0;
        for (std::string_view name; reader.next_member(name);) {
            const auto index = index_of(name, likely);
            if (!index) {
                if (!reader.skip_value()) return false;
                continue;
            }
            const auto bit = FieldSet{1} << *index;
            if (seen & bit) return fail_duplicate(reader, name);
            seen |= bit;
            if (!read_field(reader, fields_[*index], object)) return false;
            likely = *index + 1;
        }
        const FieldSet missing = needed_ & ~seen;
        if (missing == 0) return reader.ok();
        return fail_missing(reader,
                            fields_[static_cast<std::size_t>(std::countr_zero(missing))].name);
    }

    /// Members mostly come in the table's order, so the search starts behind the last one found.
    std::optional<std::size_t> index_of(std::string_view name, std::size_t likely) const {
        if (name.empty()) return std::nullopt;
        for (std::size_t index = likely; index < fields_.size(); ++index) {
            if (fields_[index].name == name) return index;
        }
        for (std::size_t index = 0; index < likely; ++index) {
            if (fields_[index].name == name) return index;
        }
        return std::nullopt;
    }

    bool fail_surplus(Reader& reader) const {
        if (reader.source() == Source::Text) return reader.fail_ahead("trailing characters");
        std::size_t length = fields_.size();
        do {
            ++length;
        } while (reader.skip_value() && reader.next_element());
        return fail_length(reader, length,
                           reader.source() == Source::Parsed
                               ? "fewer elements in array"
                               : count_of_elements(fields_.size()) + " in sequence");
    }

    std::string description_;
    std::vector<Field> fields_;
    FieldSet needed_ = 0;
    bool has_flattened_ = false;
};

/// A tagged record is an object whose tag names its alternative; a position in place of the name is
/// never taken. A document read from text (a file, a relay frame) may also give the record as an
/// array whose first element names the alternative, followed by its members in order. A parsed
/// value (a payload, a request, a command's arguments) gives an object.
class TaggedCodec final : public Codec {
public:
    TaggedCodec(std::string_view name, std::string_view tag, std::vector<Alternative> alternatives)
        : description_(fmt::format("internally tagged enum {}", name)),
          tag_(tag),
          alternatives_(std::move(alternatives)) {
        for (auto& alternative : alternatives_) {
            tag_values_.push_back(alternative.tag);
            records_.emplace_back(fmt::format("struct variant {}::{}", name, alternative.name),
                                  std::move(alternative.fields));
        }
    }

    bool read(Reader& reader, void* object) const override {
        const auto outer = reader.source();
        const bool is_array = outer == Source::Text && reader.peek() == Kind::Array;
        if (outer != Source::Arguments) reader.set_source(Source::Buffered);
        const bool was_read = is_array ? read_array(reader, object) : read_object(reader, object);
        reader.set_source(outer);
        return was_read;
    }

    void write(Writer& writer, const void* object) const override {
        writer.begin_object();
        write_members(writer, object);
        writer.end_object();
    }

    void write_members(Writer& writer, const void* object) const override {
        const auto index = index_held(object);
        writer.plain_name(tag_);
        writer.string(tag_values_[index]);
        records_[index].write_members(writer, alternatives_[index].get_if(object));
    }

    std::string_view name_of(const void* object) const override {
        return tag_values_[index_held(object)];
    }

    bool set_by_name(void* object, std::string_view name) const override {
        const auto found = std::ranges::find(alternatives_, name, &Alternative::tag);
        return found != alternatives_.end() && found->emplace(object);
    }

private:
    std::size_t index_held(const void* object) const {
        for (std::size_t index = 0; index < alternatives_.size(); ++index) {
            if (alternatives_[index].get_if(object)) return index;
        }
        throw std::logic_error(description_ + " lacks an alternative");
    }

    /// Passes over the object once for the tag, and again for the members of its alternative.
    bool read_object(Reader& reader, void* object) const {
        const auto start = reader.mark();
        if (!reader.begin_object(description_)) return false;
        std::optional<std::size_t> index;
        for (std::string_view name; reader.next_member(name);) {
            if (name == tag_ && index) return fail_duplicate(reader, tag_);
            const bool was_read =
                name == tag_ ? read_tag(reader, index.emplace()) : reader.skip_value();
            if (!was_read) break;
        }
        if (!reader.ok() || !index) return fail_missing(reader, tag_);
        reader.rewind(start);
        return records_[*index].read(reader, alternatives_[*index].emplace(object));
    }

    bool read_array(Reader& reader, void* object) const {
        const auto start = reader.mark();
        if (!reader.begin_array() || !reader.next_element()) return fail_missing(reader, tag_);
        std::size_t index = 0;
        if (!read_tag(reader, index)) return false;
        if (!records_[index].has_array_form()) {
            reader.rewind(start);
            return reader.fail_type(description_);
        }
        return records_[index].read_elements(reader, alternatives_[index].emplace(object));
    }

    /// The tag is the name of an alternative, and nothing else: not its position, not null.
    bool read_tag(Reader& reader, std::size_t& index) const {
        std::string_view name;
        if (!reader.read_string(name, "variant identifier")) return false;
        index =
            static_cast<std::size_t>(std::ranges::find(tag_values_, name) - tag_values_.begin());
        return index < tag_values_.size() || fail_unknown(reader, name, tag_values_);
    }

    std::string description_;
    std::string_view tag_;
    std::vector<Alternative> alternatives_;
    std::vector<std::string_view> tag_values_;
    std::vector<RecordCodec> records_;
};

/// A value is its name, or an object whose only member has that name and holds nothing.
class EnumerationCodec final : public Codec {
public:
    EnumerationCodec(std::vector<EnumName> names, int (*get)(const void*), void (*set)(void*, int))
        : names_(std::move(names)), get_(get), set_(set) {}

    bool read(Reader& reader, void* object) const override {
        const auto kind = reader.peek();
        if (kind == Kind::Object) return read_object(reader, object);
        if (kind != Kind::String && kind != Kind::Absent && reader.source() == Source::Text) {
            return reader.fail_ahead("expected value");
        }
        std::string_view name;
        return reader.read_string(name, "string or map") && choose(reader, object, name);
    }

    void write(Writer& writer, const void* object) const override {
        writer.string(name_of(object));
    }

    std::string_view name_of(const void* object) const override {
        const auto found = std::ranges::find(names_, get_(object), &EnumName::value);
        if (found == names_.end()) throw std::logic_error("an enumeration's table lacks a value");
        return found->name;
    }

    bool set_by_name(void* object, std::string_view name) const override {
        const auto found = std::ranges::find(names_, name, &EnumName::name);
        if (found == names_.end()) return false;
        set_(object, found->value);
        return true;
    }

private:
    bool choose(Reader& reader, void* object, std::string_view name) const {
        if (set_by_name(object, name)) return true;
        std::vector<std::string_view> known;
        for (const auto& entry : names_) known.push_back(entry.name);
        return fail_unknown(reader, name, known);
    }

    /// What a value without data holds: null, or an empty object as some senders write it.
    static bool take_nothing(Reader& reader) {
        if (reader.take_null()) return true;
        const auto start = reader.mark();
        std::string_view member;
        if (reader.peek() == Kind::Object && reader.begin_object() && !reader.next_member(member) &&
            reader.ok()) {
            return true;
        }
        reader.rewind(start);
        return reader.fail_type("unit");
    }

    /// In text the name is read first, and an object that holds no member or a second one is not
    /// a value at all.
    bool read_object_text(Reader& reader, void* object) const {
        std::string_view name;
        if (!reader.begin_object() || !reader.next_member(name)) {
            return reader.ok() && reader.fail("expected value");
        }
        if (!choose(reader, object, name) || !take_nothing(reader)) return false;
        const auto behind_content = reader.mark();
        std::string_view further;
        if (!reader.next_member(further)) return reader.ok();
        reader.rewind(behind_content);
        reader.peek();
        return reader.fail("expected value");
    }

    bool read_object(Reader& reader, void* object) const {
        if (reader.source() == Source::Text) return read_object_text(reader, object);
        const auto start = reader.mark();
        Value whole;
        if (!reader.read_value(whole)) return false;
        if (whole.members().size() != 1) return reader.fail_value("map", "map with a single key");
        const auto& [name, content] = whole.members().front();
        if (!choose(reader, object, name)) return false;
        if (content.is_null() || (content.is_object() && content.members().empty())) return true;
        reader.rewind(start);
        std::string_view ignored;
        return reader.begin_object() && reader.next_member(ignored) && reader.fail_type("unit");
    }

    std::vector<EnumName> names_;
    int (*get_)(const void*);
    void (*set_)(void*, int);
};

class CustomCodec final : public Codec {
public:
    CustomCodec(ReadFunction read, WriteFunction write) : read_(read), write_(write) {}

    bool read(Reader& reader, void* object) const override { return read_(reader, object); }
    void write(Writer& writer, const void* object) const override { write_(writer, object); }

private:
    ReadFunction read_;
    WriteFunction write_;
};

}  // namespace

bool read_non_empty(Reader& reader, std::string& text) {
    if (!json::read(reader, text)) return false;
    return !text.empty() || reader.fail_value("string \"\"", "a string that is not empty");
}

bool fail_tuple_length(Reader& reader, std::size_t size) {
    return reader.fail(fmt::format("invalid length, expected a tuple of size {}", size));
}

Form record_form(std::string_view name, std::vector<Field> fields) {
    return Form(std::make_unique<RecordCodec>(fmt::format("struct {}", name), std::move(fields)));
}

Form tagged_form(std::string_view name, std::string_view tag,
                 std::vector<Alternative> alternatives) {
    return Form(std::make_unique<TaggedCodec>(name, tag, std::move(alternatives)));
}

Form enumeration_form(std::vector<EnumName> names, int (*get)(const void*),
                      void (*set)(void*, int)) {
    return Form(std::make_unique<EnumerationCodec>(std::move(names), get, set));
}

Form custom_form(ReadFunction read, WriteFunction write) {
    return Form(std::make_unique<CustomCodec>(read, write));
}

}  // namespace pelko::json::detail
