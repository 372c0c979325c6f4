#include "hook/json.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "hook/text.h"

namespace pelko::hook {

namespace {

constexpr auto npos = std::string_view::npos;

/// No answer comes near this; it keeps a broken one from exhausting the stack.
constexpr int max_depth = 128;

bool is_control(char byte) {
    return static_cast<unsigned char>(byte) < ' ';
}

/// Each function consumes what it reads, and returns false or nothing on malformed text.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : rest_(text) {}

    std::optional<std::vector<JsonMember>> document() {
        std::vector<JsonMember> members;
        if (!take_token("{") || !object_rest(members, 1)) return std::nullopt;
        skip_space();
        if (!rest_.empty()) return std::nullopt;
        return members;
    }

private:
    using Value = decltype(JsonMember::value);

    void skip_space() { take_run(" \t\n\r"); }

    std::string_view take_bytes(std::size_t count) {
        const auto taken = rest_.substr(0, count);
        rest_.remove_prefix(taken.size());
        return taken;
    }

    std::string_view take_run(std::string_view allowed) {
        return take_bytes(rest_.find_first_not_of(allowed));
    }

    bool take(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    bool take_token(std::string_view token) {
        skip_space();
        return take(token);
    }

    bool value(Value& result, int depth) {
        if (depth == max_depth) return false;
        if (take_token("\"")) return string_rest(result.emplace<std::string>());
        if (take("[")) return array_rest(depth + 1);
        if (take("{")) {
            std::vector<JsonMember> unused;
            return object_rest(unused, depth + 1);
        }
        if (take("null")) {
            result = nullptr;
            return true;
        }
        return take("true") || take("false") || number(result.emplace<double>());
    }

    bool object_rest(std::vector<JsonMember>& members, int depth) {
        if (take_token("}")) return true;
        do {
            auto& member = members.emplace_back();
            if (!take_token("\"") || !string_rest(member.name)) return false;
            if (!take_token(":") || !value(member.value, depth)) return false;
        } while (take_token(","));
        return take("}");
    }

    bool array_rest(int depth) {
        if (take_token("]")) return true;
        do {
            if (Value unused; !value(unused, depth)) return false;
        } while (take_token(","));
        return take("]");
    }

    bool number(double& result) {
        if (rest_.find_first_of("-0123456789") != 0) return false;
        const std::string run(take_run("0123456789+-.eE"));
        char* end = nullptr;
        result = std::strtod(run.c_str(), &end);
        return *end == '\0';
    }

    bool string_rest(std::string& text) {
        while (!rest_.empty() && !is_control(rest_.front())) {
            const char byte = take_bytes(1).front();
            if (byte == '"') return true;
            if (byte != '\\') {
                text += byte;
            } else if (!escape_rest(text)) {
                return false;
            }
        }
        return false;
    }

    bool escape_rest(std::string& text) {
        constexpr std::string_view letters = "\"\\/bfnrt", meanings = "\"\\/\b\f\n\r\t";
        if (take("u")) {
            const auto character = escaped_character();
            if (character) append_utf8(text, *character);
            return character.has_value();
        }
        const auto index = letters.find_first_of(take_bytes(1));
        if (index != npos) text += meanings[index];
        return index != npos;
    }

    std::optional<char32_t> escaped_character() {
        const auto unit = code_unit();
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) return unit;
        if (*unit >= 0xDC00 || !take("\\u")) return std::nullopt;
        const auto low = code_unit();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }

    std::optional<char32_t> code_unit() {
        if (rest_.size() < 4) return std::nullopt;
        return parse_integer<std::uint16_t>(take_bytes(4), 16);
    }

    std::string_view rest_;
};

std::optional<std::string_view> up_to_closing_quote(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); index += text[index] == '\\' ? 2 : 1) {
        if (text[index] == '"') return text.substr(0, index);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<JsonMember>> parse_json_object(std::string_view text) {
    return is_utf8(text) ? JsonParser(text).document() : std::nullopt;
}

std::string json_quoted(std::string_view text) {
    constexpr std::string_view escaped = "\"\\\t\n\r", letters = "\"\\tnr";
    std::string quoted = "\"";
    for (const char byte : text) {
        if (const auto index = escaped.find(byte); index != npos) {
            quoted += {'\\', letters[index]};
        } else if (is_control(byte)) {
            quoted += "\\u" + format_integer(static_cast<unsigned>(byte), 16, 4);
        } else {
            quoted += byte;
        }
    }
    return quoted += '"';
}

std::optional<std::string_view> find_json_string_field(std::string_view document,
                                                       std::string_view name) {
    if (!is_utf8(document)) return std::nullopt;
    const auto key = json_quoted(name);
    for (auto at = document.find(key); at != npos; at = document.find(key, at + key.size())) {
        if (const auto value = skip_to_string_value(document.substr(at + key.size()))) {
            return up_to_closing_quote(*value);
        }
    }
    return std::nullopt;
}

std::string repair_lone_surrogates(std::string_view json) {
    constexpr std::size_t escape_size = 6;
    constexpr unsigned first_leading = 0xD800, first_trailing = 0xDC00, surrogates = 0x400;
    // The unit of the \u escape at the start of `text`, if one stands there.
    const auto unit_at = [](std::string_view text) -> std::optional<unsigned> {
        unsigned unit = 0;
        if (text.size() < escape_size || !text.starts_with("\\u")) return std::nullopt;
        const auto* digits = text.data() + 2;
        const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
        return error == std::errc() && end == digits + 4 ? std::optional(unit) : std::nullopt;
    };
    std::string repaired;
    repaired.reserve(json.size());
    while (!json.empty()) {
        const auto backslash = json.find('\\');
        repaired += json.substr(0, backslash);
        if (backslash == npos) break;
        json.remove_prefix(backslash);
        std::size_t kept = std::min<std::size_t>(2, json.size());
        if (const auto unit = unit_at(json)) {
            kept = escape_size;
            const auto next = unit_at(json.substr(escape_size));
            if (*unit - first_leading < surrogates && next && *next - first_trailing < surrogates) {
                kept += escape_size;
            } else if (*unit - first_leading < 2 * surrogates) {
                repaired += "\\ufffd";
                json.remove_prefix(escape_size);
                continue;
            }
        }
        repaired += json.substr(0, kept);
        json.remove_prefix(kept);
    }
    return repaired;
}

std::optional<std::string_view> skip_to_string_value(std::string_view after_name) {
    for (const char expected : {':', '"'}) {
        after_name = trim_start(after_name);
        if (!after_name.starts_with(expected)) return std::nullopt;
        after_name.remove_prefix(1);
    }
    return after_name;
}

}  // namespace pelko::hook
