#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"

/// The line protocol by which a computer that is being set up over SSH talks to the desktop
/// application that set it up. Its messages are lines on the SSH terminal,
/// "PELKO_UI:" token ":" JSON object; the answers come back on its input as
/// "PELKO_REPLY:" token ":" value. The token is the set-up's identifier, 32 hexadecimal digits.
namespace pelko::wire {

/// What `pelko --host-cli setup-protocol` prints: the version of this protocol that the host
/// speaks.
inline constexpr std::string_view setup_protocol_name = "pelko-setup-v2";

inline constexpr std::string_view setup_message_prefix = "PELKO_UI:";
inline constexpr std::string_view setup_reply_prefix = "PELKO_REPLY:";

/// The longest protocol line, line end excluded.
inline constexpr size_t setup_line_limit = 16'384;

inline constexpr std::string_view unexpected_setup_response =
    "Unexpected setup response. Update Pelko on both computers.";
inline constexpr std::string_view account_words_differ =
    "The account words don’t match. Check the computer in Devices.";

/// Six words of 1 to 16 letters a–z, joined by single spaces: how an account names itself.
bool is_account_words(std::string_view text);

/// An address of at most 16,384 bytes that begins "http://" or "https://" and holds no white space
/// and no control character, so that it is one word on a terminal and harmless to open.
bool is_sign_in_url(std::string_view text);

/// Exactly 32 hexadecimal digits, of either case.
bool is_setup_token(std::string_view text);

/// A code point 0–31 or 127–159.
bool is_setup_control(char32_t character);

/// "PELKO_UI:" token ":"
std::string setup_message_start(std::string_view token);

/// The text that writes one message: a line feed first, so that the message begins a line of its
/// own whatever the terminal showed before, then the protocol line and its line feed.
std::string setup_message_line(std::string_view token, const json::Object& message);

/// The value of a reply line for this token, its line end removed; nothing for any other line.
std::optional<std::string> read_setup_reply(std::string_view token, std::string_view line);

/// The message of a protocol line, from the byte after its prefix through its line end. Fails with
/// "Invalid setup response." for what is not JSON, or nested deeper than JSON
/// is read anywhere.
Result<json::Value> parse_setup_message(std::string_view text);

/// Whether a message is one that the desktop takes, given the account words of its set-up. Fails
/// with `unexpected_setup_response` or, for words of another account, `account_words_differ`.
Result<void> check_setup_message(const json::Value& message, std::string_view account_words);

}  // namespace pelko::wire
