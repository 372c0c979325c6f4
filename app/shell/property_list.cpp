/*
 * Turns the XML of a property list into a JSON value by recursive descent. One cursor over the
 * unread text is shared by the parser's methods, and each consumes what it recognises from the
 * front. A value that is a dictionary or an array reads its members through the same value method,
 * one level deeper. The first syntax error ends the whole parse, so no partial result is returned.
 */
#include "app/shell/property_list.h"

#include "base/text.h"
#include "base/utility.h"

namespace pelko::shell {
namespace {

// Bounds the recursion, and with it the stack that a deeply nested input can use. The top value
// has depth 0, so depth 32 is still read and 33 is refused.
constexpr int deepest_nesting = 32;

constexpr std::pair<std::string_view, std::string_view> skipped_markup[] = {
    {"<!--", "-->"}, {"<?", "?>"}, {"<!DOCTYPE", ">"}};
constexpr std::pair<std::string_view, char32_t> entities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};

std::unexpected<Error> malformed() {
    return fail("not a property list");
}

/// The character that stands between "&" and ";".
std::optional<char32_t> referenced_char(std::string_view name) {
    for (const auto& [entity, character] : entities) {
        if (name == entity) return character;
    }
    if (!name.starts_with('#')) return std::nullopt;
    const bool is_hex = text::starts_with_ignoring_ascii_case(name, "#x");
    name.remove_prefix(is_hex ? 2 : 1);
    uint32_t code = 0;
    const auto [end, error] = std::from_chars(name.begin(), name.end(), code, is_hex ? 16 : 10);
    // Surrogates and numbers above 0x10FFFF are no characters. The check of the end below also
    // refuses trailing junk, as in "#12z", while "#x41" gives 65, the letter A.
    const bool is_scalar = code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF);
    if (error != std::errc{} || end != name.end() || !is_scalar) return std::nullopt;
    return code;
}

std::string decode_references(std::string_view text) {
    std::string decoded;
    while (const auto ampersand = text::split_first(text, "&")) {
        decoded += ampersand->before;
        const auto reference = text::split_first(ampersand->after, ";");
        const auto character = reference ? referenced_char(reference->before) : std::nullopt;
        text::append_char(decoded, character.value_or('&'));
        // An unknown reference keeps its ampersand and reading resumes right behind it, so "a & b
        // &lt; c" becomes "a & b < c". Decoded text is not read again: "&amp;lt;" becomes "&lt;".
        text = character ? reference->after : ampersand->after;
    }
    return decoded.append(text);
}

class Parser {
public:
    explicit Parser(std::string_view xml)
        : rest_(text::strip_prefix(xml, "\uFEFF").value_or(xml)) {}

    Result<json::Value> document() {
        const Tag root = TRY(opening_tag());
        if (root.name != "plist" || root.is_empty) return malformed();
        json::Value top = TRY(value(0));
        if (!accept("</plist>")) return malformed();
        return top;
    }

private:
    struct Tag {
        std::string_view name;
        bool is_empty;
    };

    void skip_markup() {
        rest_ = text::trim_start(rest_);
        for (const auto& [opening, closing] : skipped_markup) {
            const auto end =
                rest_.starts_with(opening) ? text::split_first(rest_, closing) : std::nullopt;
            if (!end) continue;
            rest_ = end->after;
            // Starts over because another blank, comment or declaration may follow the one just
            // skipped.
            return skip_markup();
        }
    }

    // Even when it returns false, leading blanks and skipped markup are gone from the cursor.
    bool accept(std::string_view exact) {
        skip_markup();
        if (!rest_.starts_with(exact)) return false;
        rest_.remove_prefix(exact.size());
        return true;
    }

    Result<Tag> opening_tag() {
        const auto tag = accept("<") ? text::split_first(rest_, ">") : std::nullopt;
        if (!tag) return malformed();
        rest_ = tag->after;
        const std::string_view inside = text::trim(tag->before);
        // The slash goes before the split, so that "dict/" yields the name "dict". Attributes are
        // dropped: only the first word counts.
        const auto words = text::words(text::strip_suffix(inside, "/").value_or(inside));
        if (words.empty()) return malformed();
        return Tag{words.front(), inside.ends_with('/')};
    }

    // Must directly follow the opening tag's reading. It skips no markup, so blanks at either end
    // of the text are kept.
    Result<std::string> content(Tag tag) {
        if (tag.is_empty) return "";
        const auto element = text::split_first(rest_, fmt::format("</{}>", tag.name));
        if (!element) return malformed();
        rest_ = element->after;
        return decode_references(element->before);
    }

    Result<json::Value> dictionary(Tag tag, int depth) {
        json::Object members;
        // An empty tag such as "<dict/>" has no closing tag to wait for. At the end of the input
        // the closing tag is not found and reading a key fails, which ends the loop.
        while (!tag.is_empty && !accept("</dict>")) {
            const Tag key = TRY(opening_tag());
            if (key.name != "key") return malformed();
            std::string name = TRY(content(key));
            json::Value member = TRY(value(depth + 1));
            // The member has been read by now even if its key is a repeat, since the cursor must
            // move past it.
            if (!members.has(name)) members.append(std::move(name), std::move(member));
        }
        return members;
    }

    Result<json::Value> array(Tag tag, int depth) {
        json::Array elements;
        while (!tag.is_empty && !accept("</array>")) elements.push_back(TRY(value(depth + 1)));
        return elements;
    }

    Result<json::Value> value(int depth) {
        if (depth > deepest_nesting) return malformed();
        const Tag tag = TRY(opening_tag());
        if (tag.name == "dict") return dictionary(tag, depth);
        if (tag.name == "array") return array(tag, depth);

        // Read for the kinds that become null as well, to move the cursor past their closing tag.
        const std::string text = TRY(content(tag));
        if (tag.name == "string") return text;
        if (tag.name == "true" || tag.name == "false") return tag.name == "true";
        if (is_one_of(tag.name, {"real", "data", "date"})) return nullptr;
        const auto number = text::parse_decimal<int64_t>(text::trim(text));
        // Unknown tag names end up here too and fail the document.
        if (tag.name != "integer" || !number) return malformed();
        return *number;
    }

    // A view into the caller's text, which must outlive the parser.
    std::string_view rest_;
};

}  // namespace

Result<json::Value> parse_property_list(std::string_view xml) {
    return Parser(xml).document();
}

}  // namespace pelko::shell
