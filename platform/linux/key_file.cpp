/*
 * Reads a key file line by line: each entry takes the group of the nearest header above it, and
 * its value is unescaped as it is stored.
 */
#include "platform/linux/key_file.h"

#include "base/text.h"

namespace pelko::platform {
namespace {

// Decodes in a single pass, so a decoded backslash never starts another escape: `\\n` becomes a
// backslash and an "n", not a line break.
std::string unescaped(std::string_view value) {
    std::string decoded;
    for (size_t index = 0; index < value.size(); ++index) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[index] != '\\' || index + 1 == value.size()) {
            decoded += value[index];
            continue;
        }
        switch (const char escaped = value[++index]) {
            case 's':
                decoded += ' ';
                break;
            case 't':
                decoded += '\t';
                break;
            case 'n':
                decoded += '\n';
                break;
            case 'r':
                decoded += '\r';
                break;
            case '\\':
                decoded += '\\';
                break;
            default:
                // Whatever the file's own format escapes further, such as "\;" in a list.
                decoded += '\\';
                decoded += escaped;
        }
    }
    return decoded;
}

}  // namespace

std::vector<KeyFileEntry> read_key_file(std::string_view text) {
    std::vector<KeyFileEntry> entries;
    std::optional<std::string> group;
    for (const auto whole : text::lines(text)) {
        const auto line = text::trim(whole);
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with('[') && line.ends_with(']')) {
            group = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // Splits at the first "=", so that `Exec=env A=1 foo` keeps `env A=1 foo` whole as its
        // value.
        const auto pair = text::split_first(line, "=");
        if (!group || !pair) continue;
        // Trimmed before decoding: a value written as `\sx` keeps its leading space, which
        // trimming afterwards would remove.
        entries.push_back(
            {*group, std::string(text::trim(pair->before)), unescaped(text::trim(pair->after))});
    }
    return entries;
}

}  // namespace pelko::platform
