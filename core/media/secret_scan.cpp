/*
 * Searches a text for private keys, cloud credential documents and cloud access keys, and stops at
 * the first kind found. Credential documents are recognized by quoted words, looked for in the
 * text as it stands and again with its JSON escapes decoded. An access key needs both its usual
 * name and, assigned to it on the same line, a value of the right shape.
 */
#include "core/media/secret_scan.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "core/media/private_keys.h"

namespace pelko::media {
namespace {

using View = std::string_view;

constexpr View access_key_name = "aws_secret_access_key";
// This limit and the next bound the work after each occurrence of the name, so a text full of such
// names still costs time in proportion to its length.
constexpr size_t assignment_bytes = 512;
constexpr size_t value_bytes = 128;
constexpr size_t access_key_length = 40;

bool has_credential_document(View content) {
    // The second form is that of a JSON document kept inside a JSON string, where each quote has a
    // backslash before it.
    const auto has_quoted = [&](View word) {
        return content.contains(fmt::format(R"("{}")", word)) ||
               content.contains(fmt::format(R"(\"{}\")", word));
    };
    return has_quoted("type") && (has_quoted("service_account") || has_quoted("authorized_user"));
}

/// The printable ASCII character that the text begins with as a JSON escape.
std::optional<char> escaped_ascii(View text) {
    if (!text.starts_with("\\u00") && !text.starts_with("\\U00")) return std::nullopt;
    const auto byte = from_hex(text.substr(4, 2));
    if (!byte || byte->empty() || byte->front() < ' ' || byte->front() > '~') return std::nullopt;
    return byte->front();
}

bool has_escaped_credential_document(View content) {
    constexpr size_t escape_bytes = 6;
    if (!content.contains("\\u00") && !content.contains("\\U00")) return false;
    std::string decoded;
    decoded.reserve(content.size());
    // Goes forward once: an escape takes six characters and yields one, and anything else is
    // copied as it is. What was decoded is not decoded again.
    while (!content.empty()) {
        const auto escaped = escaped_ascii(content);
        decoded += escaped.value_or(content.front());
        content.remove_prefix(escaped ? escape_bytes : 1);
    }
    return has_credential_document(decoded);
}

View after_quote(View text) {
    for (const View quote : {"\\\"", "\"", "'"}) {
        if (const auto rest = text::strip_prefix(text, quote)) return *rest;
    }
    return text;
}

bool is_name_joiner(char c) {
    return c == '-' || c == '_';
}

bool begins_with_access_key(View value) {
    const auto is_key_char = [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '+' || c == '/';
    };
    // Takes the longest run of key characters, so that 40 characters out of a longer token do not
    // pass for a key.
    const auto end = std::ranges::find_if_not(value, is_key_char);
    const View key(value.begin(), end);
    if (key.size() != access_key_length || (end != value.end() && is_name_joiner(*end))) {
        return false;
    }
    // A key needs an upper-case letter, a lower-case letter and a character that is no letter. A
    // SHA-1 digest in lower-case hex also has 40 characters, but fails here.
    const bool is_mixed = std::ranges::any_of(key, text::is_ascii_upper) &&
                          std::ranges::any_of(key, text::is_ascii_lower) &&
                          !std::ranges::all_of(key, text::is_ascii_letter);

    constexpr View sample_words[] = {"examplekey", "redacted", "placeholder"};
    constexpr View sample_starts[] = {"your", "example", "xxxx", "dummy", "test"};
    const auto lower = text::ascii_lower(key);
    return is_mixed &&
           std::ranges::none_of(sample_words, [&](View word) { return lower.contains(word); }) &&
           std::ranges::none_of(sample_starts, [&](View word) { return lower.starts_with(word); });
}

bool assigns_access_key(View after_name) {
    View rest = text::first_bytes(after_name, assignment_bytes);
    // After the JSON name the rest begins with a quote, as in `": "...`, and after a shell name
    // with '=' or a space. Only the name's own line is searched.
    rest = text::trim_start(after_quote(rest.substr(0, rest.find('\n'))));
    if (!rest.starts_with('=') && !rest.starts_with(':')) return false;
    const View value = text::trim_start(after_quote(text::trim_start(rest.substr(1))));
    // JSON may write "/" as "\/", which would end the run of key characters early. Even 40 escaped
    // slashes take only 80 of the 128 bytes, so the cut leaves a key whole.
    return begins_with_access_key(text::replace_all(value.substr(0, value_bytes), "\\/", "/"));
}

bool has_access_key(View content) {
    // The lowercase copy serves only to find the name. The value is taken from `content` at the
    // same offset, because the letter case of a key matters.
    const auto lower = text::ascii_lower(content);
    for (size_t at = 0; (at = lower.find(access_key_name, at)) != View::npos; ++at) {
        // The name must not be the tail of a longer one, such as "my_aws_secret_access_key".
        const bool stands_alone = at == 0 || !(text::is_ascii_alphanumeric(lower[at - 1]) ||
                                               is_name_joiner(lower[at - 1]));
        if (stands_alone && assigns_access_key(content.substr(at + access_key_name.size()))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool holds_secret(View content) {
    return holds_private_key(content) || has_credential_document(content) ||
           has_escaped_credential_document(content) || has_access_key(content);
}

}  // namespace pelko::media
