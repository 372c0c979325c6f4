/*
 * Writes, reads and checks the lines of the set-up protocol. One direction builds a message line
 * and picks out the reply to it by token; the other turns text into JSON and then decides whether
 * that JSON is a message that may be acted on. Parsing accepts JSON of whatever shape, so
 * check_setup_message has to pass before a caller relies on the members. That check settles the
 * kind, then the account words for two of the kinds, then the members which the kind needs.
 * Nothing here keeps state between calls.
 */
#include "remote/wire/setup_lines.h"

#include <algorithm>

#include "base/text.h"

namespace pelko::wire {
namespace {

constexpr size_t account_word_count = 6;
constexpr size_t account_word_limit = 16;
constexpr size_t setup_token_digits = 32;
constexpr size_t join_code_length = 8;
constexpr size_t login_text_limit = 512;
constexpr size_t agent_row_count = 3;

// Tests code points, not bytes: “À” is the bytes C3 80 in UTF-8, and 80 is 128, which as a single
// byte would count as a control character.
bool has_no_control(std::string_view text) {
    return std::ranges::none_of(text::to_chars(text), is_setup_control);
}

bool is_string(const json::Value& message, std::string_view name) {
    return message[name].is_string();
}

// The limit counts bytes, so 512 ASCII letters pass but 300 letters of two bytes do not. A value
// that is no string fails, as does an empty one.
bool is_short_line(const json::Value& value) {
    const auto text = value.as_string();
    return text && !text->empty() && text->size() <= login_text_limit && has_no_control(*text);
}

// Looks at the digits as they were written: 1700 passes, while -1, 1.5 and 1e3 fail on their first
// character that is no digit. The count of digits is not limited here.
bool is_whole_number(const json::Value& value) {
    const auto* number = value.as_number();
    return number && !number->text.empty() &&
           std::ranges::all_of(number->text, [](char c) { return text::is_ascii_digit(c); });
}

bool is_join_code(std::string_view code) {
    return code.size() == join_code_length &&
           std::ranges::all_of(code, [](char c) { return text::is_ascii_alphanumeric(c); });
}

bool is_agent_row(const json::Value& row) {
    return row.is_object() && is_string(row, "id") && is_string(row, "name") &&
           is_string(row, "status") && row["selected"].is_bool();
}

// Exactly one of label and userCode must be there: with both or neither the two flags are equal
// and the message is refused. An error may be absent or null, but one that is given must be a
// short line.
bool is_login(const json::Value& message) {
    const bool has_label = message.has("label");
    const bool has_user_code = message.has("userCode");
    const auto& error = message["error"];
    return is_string(message, "agent") && is_sign_in_url(message["url"].as_string().value_or("")) &&
           has_label != has_user_code &&
           is_short_line(has_label ? message["label"] : message["userCode"]) &&
           (!message.has("error") || error.is_null() || is_short_line(error));
}

// Members beyond those named here are not refused. An unknown kind falls through to the last line
// and fails.
bool has_members_of_its_kind(const json::Value& message, std::string_view kind) {
    if (kind == "progress") return is_string(message, "label");
    if (kind == "text") return is_string(message, "label") && is_string(message, "value");
    if (kind == "confirm") return is_string(message, "label") && message["defaultYes"].is_bool();
    if (kind == "agents") {
        const auto* rows = message["agents"].as_array();
        return rows && rows->size() == agent_row_count && std::ranges::all_of(*rows, is_agent_row);
    }
    // The fingerprint is checked for its form alone; unlike for “account” and “verified”, it is
    // not compared with the expected words.
    if (kind == "join") {
        return is_account_words(message["fingerprint"].as_string().value_or("")) &&
               is_join_code(message["code"].as_string().value_or("")) &&
               is_whole_number(message["expiresAt"]);
    }
    if (kind == "login") return is_login(message);
    if (kind == "verified") {
        return !message.has("phoneTestUnconfirmed") || message["phoneTestUnconfirmed"].is_bool();
    }
    return kind == "account";
}

}  // namespace

bool is_account_words(std::string_view text) {
    const auto words = text::split(text, " ");
    // The test for an empty word is needed because all_of holds for a word without letters.
    return words.size() == account_word_count && std::ranges::all_of(words, [](auto word) {
               return !word.empty() && word.size() <= account_word_limit &&
                      std::ranges::all_of(word, [](char c) { return text::is_ascii_lower(c); });
           });
}

bool is_setup_control(char32_t character) {
    return character <= 31 || (character >= 127 && character <= 159);
}

bool is_sign_in_url(std::string_view text) {
    if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
    if (text.size() > setup_line_limit) return false;
    return std::ranges::none_of(text::to_chars(text), [](char32_t character) {
        return text::is_whitespace(character) || is_setup_control(character);
    });
}

bool is_setup_token(std::string_view text) {
    return text.size() == setup_token_digits &&
           std::ranges::all_of(text, [](char c) { return text::is_ascii_hex_digit(c); });
}

std::string setup_message_start(std::string_view token) {
    return fmt::format("{}{}:", setup_message_prefix, token);
}

std::string setup_message_line(std::string_view token, const json::Object& message) {
    return fmt::format("\n{}{}\n", setup_message_start(token), json::to_text(message));
}

// An empty reply gives an empty string, which differs from nothing, the answer for a line with
// another prefix or token.
std::optional<std::string> read_setup_reply(std::string_view token, std::string_view line) {
    const auto value = text::strip_prefix(line, fmt::format("{}{}:", setup_reply_prefix, token));
    if (!value) return std::nullopt;
    auto text = *value;
    // The line feed has to go first: from “yes\r\n” this leaves “yes”, while the other order would
    // leave the carriage return. At most one of each is removed.
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return std::string(text);
}

Result<json::Value> parse_setup_message(std::string_view text) {
    // The reader refuses what is nested deeper than `json::max_depth`.
    auto message = json::parse(text::trim_end(text, U" \t\r\n"));
    if (!message) return fail("Invalid setup response.");
    return message;
}

Result<void> check_setup_message(const json::Value& message, std::string_view account_words) {
    const auto kind = message["kind"].as_string();
    if (!message.is_object() || !kind) return fail(std::string(unexpected_setup_response));
    if (*kind == "account" || *kind == "verified") {
        // An absent fingerprint equals no words, so it too is reported as words that differ,
        // before the other members are looked at.
        if (message["fingerprint"].as_string() != account_words) {
            return fail(std::string(account_words_differ));
        }
    }
    if (!has_members_of_its_kind(message, *kind))
        return fail(std::string(unexpected_setup_response));
    return {};
}

}  // namespace pelko::wire
