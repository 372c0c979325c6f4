#include "app/shell/ssh_setup_output.h"

#include "base/text.h"
#include "remote/wire/setup_lines.h"

namespace pelko::shell {
namespace {

constexpr char32_t escape = 27;
constexpr char32_t bell = 7;
constexpr char32_t string_terminator = 0x9c;
/// A line that is not a message is cut when it reaches this many bytes.
constexpr size_t plain_line_limit = wire::setup_line_limit + 1;
constexpr size_t error_tail_limit = 8'192;
constexpr size_t remote_error_limit = 500;
constexpr std::string_view remote_error_mark = "Pelko: ";

bool is_bidirectional_formatting(char32_t character) {
    return (character >= 0x202a && character <= 0x202e) ||
           (character >= 0x2066 && character <= 0x2069);
}

/// How many bytes at the end of `bytes` begin a UTF-8 sequence that they do not finish.
size_t unfinished_tail(std::string_view bytes) {
    for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
        const auto byte = uint8_t(bytes[bytes.size() - back]);
        if ((byte & 0xc0) == 0x80) continue;
        const size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

std::string TerminalFilter::filter(std::u32string_view characters) {
    std::string kept;
    for (const char32_t character : characters) {
        switch (state_) {
            case State::Plain:
                plain(character, kept);
                break;
            case State::Escape:
                state_ = character == escape ? State::Escape
                         : character == '['  ? State::ControlSequence
                         : character == ']'  ? State::String
                                             : State::Plain;
                break;
            case State::ControlSequence:
                if (character == escape) {
                    state_ = State::Escape;
                } else if (character >= 0x40 && character <= 0x7e) {
                    state_ = State::Plain;
                }
                break;
            case State::String:
                if (character == bell || character == string_terminator) {
                    state_ = State::Plain;
                } else if (character == escape) {
                    state_ = State::StringEscape;
                }
                break;
            case State::StringEscape:
                if (character == escape) {
                    state_ = State::Escape;
                } else {
                    state_ = State::Plain;
                    if (character != '\\') plain(character, kept);
                }
                break;
        }
    }
    return kept;
}

void TerminalFilter::plain(char32_t character, std::string& kept) {
    if (character == escape) {
        state_ = State::Escape;
    } else if (character == '\t' || character == '\n' ||
               (!wire::is_setup_control(character) && !is_bidirectional_formatting(character))) {
        text::append_char(kept, character);
    }
}

SetupOutput::SetupOutput(std::string token, std::string account_words)
    : prefix_(wire::setup_message_start(token)), account_words_(std::move(account_words)) {}

Result<void> SetupOutput::take_output(std::string_view piece, const OnMessage& on_message) {
    while (!piece.empty()) {
        const size_t end = piece.find('\n');
        const size_t length = end == std::string_view::npos ? piece.size() : end + 1;
        TRY(take_line_piece(piece.substr(0, length), on_message));
        piece.remove_prefix(length);
    }
    return {};
}

Result<void> SetupOutput::take_line_piece(std::string_view part, const OnMessage& on_message) {
    // `part` ends at the first line feed, if it has one, so only `line_` can end with one.
    line_ += part;
    while (true) {
        const bool ended = line_.ends_with('\n');
        if (line_.starts_with(prefix_)) {
            if (line_.size() - ended > wire::setup_line_limit) {
                return fail("Setup message too large.");
            }
            if (!ended) return {};
            const std::string text = line_.substr(prefix_.size());
            line_.clear();
            return take_message(text, on_message);
        }
        if (line_.size() < plain_line_limit && !ended) return {};
        if (line_.size() <= plain_line_limit) {
            take_plain_line(!ended);
            return {};
        }
        std::string rest = line_.substr(plain_line_limit);
        line_.resize(plain_line_limit);
        take_plain_line(true);
        line_ = std::move(rest);
        if (line_.empty()) return {};
    }
}

Result<void> SetupOutput::take_message(std::string_view text, const OnMessage& on_message) {
    const json::Value message = TRY(wire::parse_setup_message(text));
    TRY(wire::check_setup_message(message, account_words_));
    if (completion_) return fail(std::string(wire::unexpected_setup_response));
    carry_.clear();
    filter_.reset();
    if (message["kind"].as_string() == "verified") {
        completion_ = json::Object{{"kind", "complete"}};
        if (message["phoneTestUnconfirmed"].is_true()) {
            completion_->set("phoneTestUnconfirmed", true);
        }
    }
    return on_message(message);
}

void SetupOutput::take_plain_line(bool cut) {
    std::string bytes = std::exchange(carry_, {}) + std::exchange(line_, {});
    if (cut) {
        const size_t tail = unfinished_tail(bytes);
        carry_ = bytes.substr(bytes.size() - tail);
        bytes.resize(bytes.size() - tail);
    }
    const std::string kept = filter_.filter(text::to_chars(text::lossy_utf8(bytes)));
    if (const auto said = text::strip_prefix(text::trim(kept), remote_error_mark)) {
        remote_error_ = std::string(text::first_chars(*said, remote_error_limit));
    }
}

void SetupOutput::take_errors(std::string_view piece) {
    error_tail_ += piece;
    if (error_tail_.size() > error_tail_limit) {
        error_tail_.erase(0, error_tail_.size() - error_tail_limit);
    }
}

std::string SetupOutput::failure_text() const {
    return remote_error_ ? *remote_error_ : failure_from_ssh_errors(error_tail_);
}

std::string failure_from_ssh_errors(std::string_view errors) {
    const std::string said = text::to_lower(text::lossy_utf8(errors));
    const auto mentions = [&](std::initializer_list<std::string_view> phrases) {
        return std::ranges::any_of(phrases, [&](auto phrase) { return said.contains(phrase); });
    };
    if (mentions({"host key", "identification has changed"})) {
        return "SSH could not verify this computer’s host key. Verify its fingerprint in a "
               "terminal before trying again.";
    }
    if (mentions({"permission denied", "authentication failed"})) {
        return "SSH needs a working key or SSH agent. Try the same address in a terminal, or "
               "copy the installer command.";
    }
    if (mentions({"resolve hostname", "connection refused", "timed out", "no route"})) {
        return "SSH couldn’t reach this computer. Check the address, its SSH server and network.";
    }
    return "SSH ended before setup was verified. Check Devices and run 'pelko --host-cli status' "
           "on the other computer before trying again.";
}

}  // namespace pelko::shell
