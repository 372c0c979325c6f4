/*
 * Builds, detects and removes the marked block of hook hashes in Codex's TOML config.
 * `trust_block` gives text to append, with one table for each entry, and `remove_trust_blocks`
 * filters the config line by line. The TOML parser only reads keys; what is kept is the original
 * text, byte for byte.
 */
#include "core/agent_files/codex/trust_block.h"

#include <toml++/toml.h>

#include "base/text.h"

namespace pelko::codex_files {

namespace {

// Detection and removal compare this exact text, so after a change of wording, blocks already
// written would no longer be recognised.
constexpr std::string_view begin_line =
    "# pelko:begin (Pelko trusts its own hooks here. Disconnect removes this block.)";
constexpr std::string_view end_line = "# pelko:end";

// Needed for keys as well as values, because a bare TOML key cannot hold the colons and slashes of
// a hook key.
std::string toml_basic_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '"' || c == '\\') {
            quoted += {'\\', c};
        } else if ((c >= 0 && c < ' ') || c == '\x7f') {
            quoted += fmt::format("\\u{:04x}", static_cast<int>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

Result<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fail("{} at line {} column {}", error.description(), error.source().begin.line,
                    error.source().begin.column);
    }
}

}  // namespace

Result<std::set<std::string>> trusted_hook_keys(std::string_view config) {
    const auto document = TRY(parse_toml(config));
    std::set<std::string> keys;
    if (const auto* state = document["hooks"]["state"].as_table()) {
        for (const auto& [key, entry] : *state) keys.emplace(key.str());
    }
    return keys;
}

std::string trust_block(std::string_view config, std::span<const TrustEntry> entries) {
    // Leaves one blank line before the block: a config ending in "a = 1" without a line feed gets
    // two, one that ends with a line feed gets one more.
    const auto* separator = config.empty() ? "" : config.ends_with('\n') ? "\n" : "\n\n";
    auto block = fmt::format("{}{}\n", separator, begin_line);
    for (const auto& [key, hash] : entries) {
        block += fmt::format("[hooks.state.{}]\ntrusted_hash = {}\n", toml_basic_string(key),
                             toml_basic_string(hash));
    }
    return fmt::format("{}{}\n", block, end_line);
}

bool has_trust_block(std::string_view config) {
    return config.contains(begin_line);
}

std::string remove_trust_blocks(std::string_view config,
                                const std::function<bool(const std::string& key)>& is_ours) {
    // A header line is a valid TOML document by itself, so parsing it alone yields its one key
    // with quotes and escapes resolved.
    const auto opens_our_entry = [&](std::string_view header) {
        const auto keys = trusted_hook_keys(header);
        return keys && keys->size() == 1 && is_ours(*keys->begin());
    };
    std::string kept;
    bool is_in_block = false;
    bool is_in_our_entry = false;
    while (!config.empty()) {
        // Takes the line with its line feed. Without one, `find` gives `npos` and the minimum
        // picks the last index, so "ab" yields 2 characters.
        const auto line = config.substr(0, std::min(config.find('\n'), config.size() - 1) + 1);
        config.remove_prefix(line.size());
        const auto content = text::trim(line);
        // An end marker outside a block is the user's text and is kept.
        if (content == begin_line || (is_in_block && content == end_line)) {
            is_in_block = content == begin_line;
            is_in_our_entry = false;
            continue;
        }
        if (content.starts_with('[')) is_in_our_entry = is_in_block && opens_our_entry(content);
        // Blank lines and comments survive even inside our entries; only the header and its values
        // go.
        if (!is_in_our_entry || content.empty() || content.starts_with('#')) kept += line;
    }
    return kept;
}

}  // namespace pelko::codex_files
