#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/sessions/hook_state.h"
#include "core/sessions/open_requests.h"
#include "core/state/core.h"

/// Speaking to a Claude Code session that lives in a terminal or another application. All that we
/// have of it are its hooks: a held Stop hook can wake it, and a tool call can be refused with the
/// user's words as the reason.
namespace pelko::sessions {

/// The chat's hook state, made when it has none.
HookState& hook_state(CoreState& state, std::string_view chat_id);

/// Hands the agent what the user typed: at once, or at its next tool call. With `follow_up`, the
/// text is that follow-up of the chat's queue. The error is for the user.
Result<void> send_note_by_hooks(CoreState& state, std::string_view chat_id, std::string text,
                                SendMode mode, Timestamp now,
                                std::optional<std::string> follow_up = std::nullopt);

/// The same for the reply to a finished card, which is stale unless the session still waits. The
/// reply is the record's entry `words`, which the hooks take over once they can reach the agent:
/// `let_go` frees it, under the same lock, from the road that held it, and is false when that road
/// has settled it. On an error the entry is left to that road.
Result<void> send_card_reply_by_hooks(CoreState& state, std::string_view chat_id, Words::Id words,
                                      const std::function<bool(CoreState&)>& let_go, Timestamp now);
/// The same for a reply that is not in the record yet. On an error it is not in it either, and the
/// caller gives it back; `answered` is the card that it answers.
Result<void> send_card_reply_by_hooks(CoreState& state, std::string_view chat_id, std::string text,
                                      Timestamp now, const Card* answered = nullptr);

/// Refuses the chat's requests that `chosen` picks, with a reason that carries what the user
/// `written`. That stays on record until one of the hooks that held them has read its refusal, and
/// comes back once every one has left it unread (`settle_reply_hand_over`). What the user wrote on
/// those requests' cards comes back, as the refusal went in its place (the stop's when `written` is
/// empty). True when there were any.
bool refuse_requests(CoreState& state, std::string_view chat_id,
                     const std::function<bool(const OpenRequest&)>& chosen, const Deny& refusal,
                     const std::optional<std::string>& written);
/// The same for words that are in the record already: they move on to the answers of those hooks.
bool refuse_requests(CoreState& state, std::string_view chat_id,
                     const std::function<bool(const OpenRequest&)>& chosen, const Deny& refusal,
                     Words::Id written);

/// Enters `text` in the record as words for the agent's next step of `chat_id`, after `earlier`'s
/// words should those still wait: both then go as one, and a follow-up being sent among them goes
/// with them alone. With `follow_up`, the text is that follow-up of the chat's queue.
Words::Id wait_for_next_step(CoreState& state, std::string_view chat_id, std::string text,
                             std::optional<Words::Id> earlier = std::nullopt,
                             std::optional<std::string> follow_up = std::nullopt);

/// Leaves nothing pending for the hook's chat, and takes what the user had typed out of the record,
/// for a road that gives it back on a notice of its own, with the card that it answered.
std::optional<Words::Entry> take_pending_words(CoreState& state, HookState& hook);

/// Adds to a save what the user typed for chats that the agent has not taken yet, in hooks' answers
/// or waiting for its next step, so that a crash leaves a notice of it instead of losing it. The
/// shut-down gives these back itself.
void save_hook_texts(const CoreState& state, Persisted& saved);
/// How many times the record of what the user wrote has changed, or a draft moved to another card.
std::uint64_t words_changes(const CoreState& state);

/// The answer on this connection that carried what the user wrote (a reply that the agent asked
/// for, a note that refused its held request), or the wake-up that was to make it ask for a reply,
/// was read, or was left unread. What did not go comes back to the user. With `followed`, the
/// agent's process that the hook wrote it to is followed from now on (`follow_answered_agent`), and
/// what it read waits there until that process goes on or ends. `end` tells how a hook that left it
/// unread went. Takes the lock.
void settle_reply_hand_over(Core& core, ConnectionId connection, bool delivered,
                            std::optional<AgentProcess> followed = std::nullopt,
                            HookEnd end = HookEnd::HookWent);

/// Stops the running turn: at once, or at its next tool call.
Result<void> stop_chat_turn(CoreState& state, std::string_view chat_id, Timestamp now);

/// Tells the agent to ask for the pending reply, if there is one and a Stop hook can carry it.
/// Should that hook leave the instruction unread, as its agent has gone, the connection says so and
/// the reply comes back (`settle_reply_hand_over`, `release_hook_connection`).
void wake_stop_hook_for_reply(CoreState& state, std::string_view chat_id, Timestamp now);

/// The process `run` of the chat's has ended, or its session in it has, while another process
/// runs the chat on: a reply that woke it, and that it did not ask for yet, comes back, as no
/// turn of the other's would take it up. The chat reads at work still while the other works. True
/// when one did. Under the lock.
bool give_back_reply_woken_in(CoreState& state, std::string_view chat_id, std::uint32_t run,
                              Timestamp now);

/// The turn ended without a new Stop hook, so the one that was set aside serves again.
void chat_stop_state(CoreState& state, std::string_view chat_id, Timestamp now);

/// After a stop: leaves the chat idle, with a card that asks what to do instead.
void interrupt_card(CoreState& state, std::string_view chat_id, Timestamp now);

/// Whether a reply to a finished card of the chat can still go in by its hooks: a Stop hook waits
/// to wake the agent, the agent is yet to ask for an earlier reply that this one joins, or it took
/// one and goes on with it, in a turn whose next hook will carry this one.
bool takes_card_reply(const CoreState& state, std::string_view chat_id);

/// Notes whether a reply can reach a session that Pelko does not drive, and brings its finished
/// cards in line. True when that is news.
bool set_replyable(CoreState& state, std::string_view chat_id, bool replyable);

/// The chat that had ended runs again in a window of the user's, as `claude --resume` starts it: a
/// reply no longer resumes it, and reaches it only through a Stop hook that waits. False when it
/// had not ended. Bringing its finished cards in line is the caller's.
bool reopen_chat(CoreState& state, SessionRecord& record);

/// Forgets a held hook whose program has gone, and gives back a reply that it was woken for as it
/// went. What the user wrote on its card comes back with the reason that `end` gives. True when it
/// was a Stop hook: its session has likely ended. A hook that went with its agent leaves its chat
/// to another process of Claude Code's that its sessions folder tells of. Takes the lock; reads
/// files.
bool release_hook_connection(Core& core, ConnectionId connection, HookEnd end = HookEnd::HookWent);

}  // namespace pelko::sessions
