#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// Carries the user's words into a chat, by whichever way its agent allows. Errors are for the
/// user.
namespace pelko::replies {

struct Note {
    std::string text;
    SendMode mode = SendMode::NextStep;
    /// It answers a finished card, and is stale once the chat has moved on.
    bool answers_card = false;
    /// The follow-up that it is, which must still be the one to send.
    std::optional<std::string> follow_up_id;
    /// The card reply's entry in the record of what the user wrote, whose text `text` is. The
    /// agent's road that takes it into its own queue takes over the entry.
    std::optional<sessions::Words::Id> card_reply;
};

/// A message from the composer. A reply of the chat's that waits out its undo window goes first.
/// Waits; call it without the lock.
Result<void> core_send_message(Core& core, std::string_view chat_id, std::string_view text,
                               SendMode mode);

/// Hands the note to the running agent, or starts the agent again for it. A blank note sends
/// nothing. Waits, also for a chat that is between two turns; call it without the lock.
Result<void> send_session_note(Core& core, std::string_view chat_id, Note note);

/// Sends the reply to the chat's card in the background, and marks the chat as working. A reply
/// that fails comes back to the user as a notice.
void send_card_reply(Core& core, CoreState& state, Card answered, std::string text, Timestamp now);
/// The same, for words that the record holds already, with the card that they answer. They move on
/// to the stage of those handed to the chat; nothing happens to words that were settled or sent
/// before.
void send_card_reply(Core& core, CoreState& state, sessions::Words::Id id, Timestamp now);

/// An agent's own queue takes over the card reply's entry, and its own road lets go of it under the
/// same hold of the lock. False when the entry was settled meanwhile.
bool let_go_of_card_reply(CoreState& state, sessions::Words::Id id);

/// Whether a reply to one of the chat's cards has set off and no agent's road has taken it over
/// yet. Under the lock.
bool card_reply_on_its_way(const CoreState& state, std::string_view chat_id);

/// For the shut-down: such replies as are still on their way come back as notices. Those that an
/// agent's queue took over are that queue's to give back.
void return_card_replies(CoreState& state, Timestamp now);

/// The held answer leaves the saved state when its reply sets off, so the reply is saved as one
/// whose delivery is not confirmed until it has arrived or come back.
void save_card_replies(const CoreState& state, Persisted& saved);

}  // namespace pelko::replies
