#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"

namespace pelko::shell {

/// Takes escape sequences and control characters out of terminal output, so that what another
/// computer prints can be quoted to the user. Its state goes on from one piece to the next.
class TerminalFilter {
public:
    /// The characters that are kept, as UTF-8.
    std::string filter(std::u32string_view characters);
    void reset() { state_ = State::Plain; }

private:
    enum class State : uint8_t { Plain, Escape, ControlSequence, String, StringEscape };

    void plain(char32_t character, std::string& kept);

    State state_ = State::Plain;
};

/// What `ssh` prints while another computer is being set up: its terminal, on which the protocol
/// lines of "remote/wire/setup_lines.h" stand among the other computer's own output, and its error
/// output. Memory stays bounded whatever arrives.
class SetupOutput {
public:
    /// Hears each message that was accepted, "verified" excepted; its error ends the set-up.
    using OnMessage = std::function<Result<void>(const json::Value& message)>;

    SetupOutput(std::string token, std::string account_words);

    /// Fails with the text that ends the set-up.
    Result<void> take_output(std::string_view piece, const OnMessage& on_message);
    void take_errors(std::string_view piece);

    /// The final event, once the other computer has said that it joined the account.
    const std::optional<json::Object>& completion() const { return completion_; }

    /// Why a set-up that ended without its completion failed: what the other computer said last
    /// behind "Pelko: ", or what `ssh` said on its error output.
    std::string failure_text() const;

private:
    Result<void> take_line_piece(std::string_view part, const OnMessage& on_message);
    Result<void> take_message(std::string_view text, const OnMessage& on_message);
    void take_plain_line(bool cut);

    const std::string prefix_;
    const std::string account_words_;
    std::string line_;
    std::string carry_;
    TerminalFilter filter_;
    std::string error_tail_;
    std::optional<std::string> remote_error_;
    std::optional<json::Object> completion_;
};

/// The failure that `ssh`'s own error output points to.
std::string failure_from_ssh_errors(std::string_view errors);

}  // namespace pelko::shell
