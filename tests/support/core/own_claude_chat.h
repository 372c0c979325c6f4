#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "tests/support/core/hooked_chat.h"
#include "tests/support/core/test_core.h"

namespace pelko::test {

/// A chat's items as "role: text", the live ones with " …" at their end.
std::vector<std::string> thread_lines(Core& core, std::string_view chat_id);

/// A chat whose Claude Code process Pelko runs, with the test in the place of that process. It
/// begins in a turn on the prompt "Go", which has been read.
class OwnClaudeChat : public HookedChat {
public:
    explicit OwnClaudeChat(TestCore& test, std::string chat_id = "own",
                           std::string account_id = "terminal");

    /// Writes a message, given as JSON in which single quotes may stand for double ones.
    void emit(std::string_view message) const;
    void says(std::string_view text) const;
    void echoes(const json::Value& note) const;
    void ends_turn(std::string_view text, bool is_error = false) const;
    void asks_permission(std::string_view request_id, std::string_view tool = "Bash") const;
    void exits(int code = 0) const;

    /// The lines that Pelko has written since the last call; `read_one` throws unless that is one.
    std::vector<json::Value> read() const;
    json::Value read_one() const;
    bool input_is_closed() const { return input_.is_closed(); }

    std::vector<std::string> thread() const { return thread_lines(core, id); }

private:
    Channel<std::string> input_;
};

}  // namespace pelko::test
