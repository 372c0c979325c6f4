#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records/card.h"
#include "core/records/session.h"
#include "core/sessions/heard_prompt.h"
#include "core/sessions/hook_call.h"
#include "core/sessions/tool_request.h"
#include "core/sessions/words.h"

namespace pelko::sessions {

/// What the user typed for an agent that has ended its turn.
struct PendingReply {
    Words::Id words = 0;        ///< In the record, at `Words::Stage::NextStep`.
    bool handed_over = false;   ///< The agent was told to ask for it.
    bool woke_up = false;       ///< It has been seen at work since.
    bool retried = false;       ///< It was told once before, and did not.
    ConnectionId woken_by = 0;  ///< The held Stop hook that carried the last instruction.
    /// The process of Claude Code's that ran that hook, when it told. A second terminal on the
    /// chat is another process, whose prompts and turns are not the woken agent's.
    std::optional<std::uint32_t> woken_run;

    /// Whether a hook of `run` may be the woken agent's: it is of the same process, or either
    /// process is unknown.
    bool is_of_woken_run(std::optional<std::uint32_t> run) const {
        return !woken_run || !run || woken_run == run;
    }
};

/// What the user has to say to an agent at work. It goes in as the refusal of a tool call.
struct PendingNote {
    std::optional<Words::Id> words;  ///< In the record; none for a plain stop.
    SendMode mode = SendMode::NextStep;
    /// The call that was made to ask for permission, so that the refusal can be given there.
    std::optional<ToolRequest> asked_call;
    bool due = false;  ///< That call went through all the same; the next one is refused outright.
};

struct HeldStopHook {
    ConnectionId connection = 0;
    std::optional<std::uint32_t> run;  ///< The process of Claude Code's that waits, when it told.
    ReplySlot slot;
    std::uint64_t since_ms = 0;
};

/// What the core knows of a Claude Code session that it reaches through its hooks alone.
struct HookState {
    /// What the user wrote is in the record of words (`Words`), from where a hook's answer carries
    /// it or a notice gives it back.
    std::variant<std::monostate, PendingReply, PendingNote> pending;

    /// Waits after a turn, so that a reply can wake the agent.
    std::optional<HeldStopHook> stop_hook;
    bool set_aside = false;  ///< A newer turn has begun, so that hook must not carry a reply.

    std::optional<std::string> prompt_id;       ///< Of the turn that began last.
    std::optional<std::string> stop_prompt_id;  ///< Of the turn that ended last.
    std::optional<std::string> permission_mode;
    /// The user's latest prompt, not the wake-up that Pelko's reply instruction brings back.
    std::optional<HeardPrompt> last_prompt;

    /// The agent that a reply woke goes on with its turn: it asked for the reply and took it, or a
    /// stop took the reply back before it asked. The hooks of that turn are still to come, until
    /// it ends.
    bool goes_on_with_reply = false;

    bool handed_over = false;  ///< The last Stop was answered with a follow-up.
    int hand_over_count = 0;   ///< How many Stops in a row were.

    PendingReply* pending_reply() { return std::get_if<PendingReply>(&pending); }
    PendingNote* pending_note() { return std::get_if<PendingNote>(&pending); }
    bool has_pending() const { return pending.index() != 0; }
    /// The agent was told to ask for a reply, and has not yet.
    bool awaits_reply_question() const;
    bool can_wake() const { return stop_hook && !set_aside; }

    /// Leaves nothing pending, and gives the record's entry of what the user had typed, if
    /// anything.
    std::optional<Words::Id> take_pending();
    /// Lets the held Stop hook go with the plain reply.
    void dismiss_stop_hook();
    void reset_hand_overs();
};

}  // namespace pelko::sessions
