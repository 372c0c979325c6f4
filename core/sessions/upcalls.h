#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sessions/words.h"
#include "core/state/core.h"

namespace pelko::sessions {

/// How an agent's turn in a routine's chat ended.
enum class RunEnding {
    Finished,   ///< With the agent's last message.
    Failed,     ///< The message tells why.
    SignedOut,  ///< The agent asks for a sign-in.
};

struct RunEnd {
    RunEnding ending = RunEnding::Finished;
    /// The Claude account that the chat ran with, when it is one that the user named.
    std::optional<std::string> account_name;
};

struct Upcalls {
    /// The turn of a routine's run has ended: its card or notice goes on the deck, and the routine
    /// records the run. False, with nothing done, when no run of a routine is in the chat. Under
    /// the lock.
    bool (&finish_routine_run)(Core&, CoreState&, std::string_view chat_id,
                               std::string_view message, const RunEnd&, Timestamp now);
    /// The chat's agent went away before the routine's run could finish: the routine did not run,
    /// for `error`, or else for the exit code (none when the process did not exit by itself).
    /// Nothing when no run is in the chat. Under the lock.
    void (&settle_routine_run)(Core&, CoreState&, std::string_view chat_id,
                               std::optional<int> exit_code, std::string_view error, Timestamp now);
    /// An agent that keeps scheduled work of its own may have run the turn for it. When it did,
    /// the turn's card gives way to the run's a moment later. Under the lock.
    void (&check_found_run)(Core&, CoreState&, std::string_view chat_id, const std::string& card_id,
                            std::string_view message, const std::optional<std::string>& notice,
                            Timestamp now);
    /// Takes what the user wrote that waits for the next step of the chat's agent in that agent's
    /// own record, such as the note for a Codex chat's next tool call, out of the record of what
    /// the user wrote, as one entry that keeps the card that it answered. Under the lock.
    std::optional<Words::Entry> (&take_next_step_words)(CoreState&, std::string_view chat_id);
    /// Carries out at once an answer with words that the undo window holds on a card of the chat,
    /// as the end of the window would. True when there was one. Under the lock.
    bool (&settle_held_words_of_chat)(Core&, CoreState&, std::string_view chat_id);
};

/// Whether a routine's run goes on in the chat.
bool is_routine_run(const CoreState& state, std::string_view chat_id);

}  // namespace pelko::sessions
