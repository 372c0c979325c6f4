#pragma once

#include "base/result.h"
#include "core/agent_files/antigravity/conversations.h"
#include "core/agents/antigravity/editor/state.h"
#include "core/state/core.h"

/// Speaking into the editor's conversations. A conversation's id is its chat's. A message that is
/// queued for the bridge and then fails comes back to the user as a notice.
namespace pelko::antigravity {

bool is_editor_chat(const SessionRecord& record);

/// Whether the editor is followed and has such a conversation. Reads files.
bool is_stored_conversation(const CoreConfig& config, std::string_view chat_id);

/// As of the last sweep.
bool is_running(const CoreState& state, std::string_view chat_id);

/// Whether a turn runs that takes follow-ups and can be interrupted.
bool agy_turn_flags(const CoreState& state, std::string_view chat_id);

/// Reads files.
SessionRecord conversation_record(const CoreConfig& config,
                                  const antigravity_files::Conversation& conversation,
                                  Timestamp now);
/// Stores such a record, as reachable as the bridge makes it.
void add_conversation_record(CoreState& state, SessionRecord record);
void mark_reachable(SessionRecord& record, bool is_reachable);

/// Gives a recent conversation a record if it has none; false when there is no such conversation.
/// Call it without the lock.
bool adopt_conversation(Core& core, std::string_view chat_id);

/// Sends the text, and marks the chat as working. The error is for the user. `follow_up` names the
/// follow-up that the text is, which its queue saves while it sends it.
Result<void> send_antigravity_message(Core& core, CoreState& state, std::string_view chat_id,
                                      std::string_view text, SendMode mode,
                                      std::optional<std::string> follow_up = std::nullopt);

/// Sends the reply to the conversation's card that the record holds, or keeps it until a bridge
/// comes. The error is for the user, who gets the words back from the record.
Result<void> send_or_hold_card_reply(Core& core, CoreState& state, sessions::Words::Id id);

/// With a bridge connected: sends the replies that waited for one, each but those of a
/// conversation that went on meanwhile, which come back as notices. Reads files; call it without
/// the lock.
void send_waiting_replies(Core& core);

/// For the shut-down: gives back as notices the replies that still wait, and what was written on
/// the cards of waiting steps whose answers have yet to go to the bridge.
void give_back_waiting_replies(CoreState& state);

/// For the shut-down: settles the messages that the bridge has yet to confirm, for the caller to
/// give back. Should their answers still come, they change nothing.
std::vector<sessions::Words::Entry> take_replies_in_flight(CoreState& state);

/// Adds to what is saved the messages and answers that the bridge has yet to confirm, the replies
/// that wait for a bridge, but for the follow-up that its queue saves while it sends it, and what
/// was written on the cards of waiting steps.
void save_bridge_replies(const CoreState& state, Persisted& saved);

/// Whether a last reply to `chat_id` goes to the editor's bridge.
bool sends_last_reply(const CoreState& state, std::string_view chat_id);

/// For the shut-down: hands a last reply to the bridge as any reply in flight, and waits up to
/// `patience`, without the lock meanwhile, for the bridge's answer to settle it. Its words are
/// those of the entry `words` that the undo window held them in, or else of one of their own that
/// shows `answered`, and are saved meanwhile. Still unconfirmed, they stay in flight for the
/// shut-down to give back. Those that the bridge could not take leave the record, for the caller to
/// give back.
std::optional<sessions::Words::Entry> send_last_reply(Core& core, LockedState& state,
                                                      const Card& answered, std::string text,
                                                      std::optional<sessions::Words::Id> words,
                                                      Duration patience);

Result<void> cancel_antigravity_turn(CoreState& state, std::string_view chat_id);

/// Tells the user that something did not get through, and gives them back what they wrote.
void antigravity_not_reached_card(CoreState& state, std::string_view chat_id,
                                  std::string_view reason,
                                  const std::optional<std::string>& written,
                                  const Card* answered = nullptr);

}  // namespace pelko::antigravity
