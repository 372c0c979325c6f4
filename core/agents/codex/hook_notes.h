#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/sessions/open_requests.h"
#include "core/state/core.h"

/// Speaking to a turn that runs outside Pelko. All that we have of it are its hooks: a tool call
/// can be refused, with the user's words as the reason. Call these under the core lock.
namespace pelko::codex {

/// The reply to a PermissionRequest. Codex takes neither changed input nor new rules.
sessions::HookReply codex_permission_hook_output(const sessions::PermissionDecision& decision);

/// The way back to a PermissionRequest hook that is held.
sessions::AnswerRoute held_hook_route(sessions::ConnectionId connection, sessions::ReplySlot slot);

bool has_held_hooks(const CoreState& state, std::string_view chat_id);

/// Releases the chat's held hooks and removes their cards. Without a decision Codex asks by itself.
/// An answer that the undo window held on such a card comes back with `unheard` as its reason.
/// True when there were any.
bool settle_codex_approvals(CoreState& state, std::string_view chat_id,
                            const sessions::PermissionDecision& decision = sessions::NoDecision{},
                            std::string_view unheard = deck::withdrawn_reason);

/// A hook that is held gets the note at once, and otherwise the turn's next tool call does.
Result<void> leave_note_for_hooks(CoreState& state, const std::string& chat_id,
                                  const std::string& text, SendMode mode);

/// Has every tool call of the turn refused. A note that still waits comes back to the user.
void stop_through_hooks(CoreState& state, const std::string& chat_id, Timestamp now);

/// Why the tool call that is being made, whose answer goes to the hook on `connection`, must be
/// refused, if it must. A note is a reason only once: what the user wrote moves on to that hook's
/// answer, stays on record until the hook has read it, and comes back should it leave it unread.
std::optional<std::string> take_refusal_for_hook(CoreState& state, std::string_view chat_id,
                                                 sessions::ConnectionId connection);

/// Adds `text` to the note that waits for the chat's next tool call, after what it holds.
void add_hook_note(CoreState& state, std::string_view chat_id, std::string text);
/// The same for words that are in the record already: they become the note, or join it as one
/// entry.
void add_hook_note(CoreState& state, std::string_view chat_id, sessions::Words::Id words);

/// The entry of the note that waits for the chat's next tool call, if one does, which the next
/// tool call no longer gets. It stays in the record for the road that hands it on.
std::optional<sessions::Words::Id> take_hook_note_entry(CoreState& state, std::string_view chat_id);

/// The same for a note left while no turn of the chat ran, which only the turn that Pelko was
/// handing Codex would have taken.
std::optional<sessions::Words::Id> take_note_between_turns(CoreState& state,
                                                           std::string_view chat_id);

/// Takes the note that waits for the chat's next tool call out of the record, if one does, for a
/// road that gives it back itself.
std::optional<std::string> take_hook_note(CoreState& state, std::string_view chat_id);

/// Takes all that waits for the chat's next step out of the record, as one entry: the note for its
/// next tool call and the answers to its questions, with the card that one of them answered. For a
/// road that gives it back itself, as the end of the chat's agent. A note that waits for the chat's
/// next turn behind other words (`note_waits_for_next_turn`) stays.
std::optional<sessions::Words::Entry> take_next_step_words(CoreState& state,
                                                           std::string_view chat_id);

/// Takes what the user wrote with the allows of `call` that wait for its result, as one entry that
/// stays in the record for the hook that carries it on.
std::optional<sessions::Words::Id> take_allowed_note(CoreState& state, std::string_view chat_id,
                                                     const sessions::Words::Call& call);

/// The turn is over without the result of a call that the user allowed with a note, or Pelko closes
/// first (`reason`): what they wrote with it comes back.
void return_allowed_notes(CoreState& state, std::string_view chat_id, Timestamp now,
                          std::optional<std::string_view> reason = std::nullopt);

/// The turn is over, and whatever waited for its next tool call comes back to the user.
void codex_note_missed_turn(CoreState& state, std::string_view chat_id, Timestamp now);

/// The same where the session ended: what comes back says so, whether or not a turn ran.
void codex_note_session_end(CoreState& state, std::string_view chat_id, Timestamp now);

/// The user interrupted a turn in Codex itself. False when that is not the turn we knew of.
bool codex_hook_turn(Core& core, CoreState& state, const std::string& chat_id,
                     const std::optional<std::string>& turn, Timestamp now);

}  // namespace pelko::codex
