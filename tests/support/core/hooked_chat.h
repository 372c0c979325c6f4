#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/hook_call.h"
#include "core/state/core.h"

namespace pelko::test {

/// One run of the hook program, without the program or the socket.
class HookRun {
public:
    HookRun(sessions::ConnectionId connection, sessions::HookOutcome outcome);

    /// Nothing for as long as the core holds the hook.
    const std::optional<sessions::HookReply>& reply();
    bool is_held() { return !reply(); }
    bool got_plain_reply() { return reply() == sessions::HookReply(); }
    /// What the hook would print; null when that is nothing.
    json::Value output();

    sessions::ConnectionId connection;

private:
    std::optional<sessions::HeldReply> held_;
    std::optional<sessions::HookReply> reply_;
};

/// An agent session that reports to the core through its hooks.
struct HookedChat {
    Core& core;
    Path cwd;
    std::string id = "chat";
    std::string agent = "claude";
    sessions::HookOrigin origin;

    /// Sends an event with the session's id and folder and these further members.
    HookRun send(std::string_view event_name, const json::Object& members = {},
                 sessions::HookWait wait = sessions::HookWait::None,
                 std::uint64_t since_ms = 0) const;
    HookRun tool_event(std::string_view event_name, std::string_view tool, json::Value input,
                       json::Object members = {}) const;
    HookRun request(std::string_view tool, json::Value input, json::Object members = {}) const {
        return tool_event("PermissionRequest", tool, std::move(input), std::move(members));
    }
    /// Sends a turn's Stop and then its waiting twin, which it gives.
    HookRun end_turn(std::string_view message) const;

    SessionRecord record() const;
    SessionState state() const { return record().session.state; }
    /// In the deck, then among the skipped ones.
    std::vector<Card> cards() const;
    /// Its only card; throws when it has none or several.
    Card card() const;
    /// The bodies of its cards that hold this text, in the order of `cards`.
    std::vector<std::string> bodies_with(std::string_view text) const;

    /// Answers that card and commits the answer, as the end of the undo window does.
    void answer(Answer answer) const;
};

/// The prompt of the turn that the real Claude Code begins when a Stop hook that waited in the
/// background exits with code 2, as a test of it recorded: the hook's standard error, wrapped.
std::string claude_wake_up_prompt(std::string_view stop_hook_error);

}  // namespace pelko::test
