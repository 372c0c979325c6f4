#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/words.h"
#include "core/state/core.h"

/// What becomes of the user's words to Codex when Pelko closes.
namespace pelko::codex {

/// Whether a last reply to `chat_id` goes to Codex's queue: the chat runs outside Pelko, and so
/// outlives it.
bool queues_last_reply(const CoreState& state, std::string_view chat_id);

/// Hands a last reply to such a chat, after the chat's words that wait in its line to Codex's queue
/// before it, and waits for Codex to take it, without the lock meanwhile. Until then its words stay
/// in the record, saved with the chat's, in the entry `words` that the undo window held them in, or
/// else in one of their own that shows `answered`: a kill meanwhile finds them. They leave it
/// delivered, or as what this gives the caller to give back, under the lock that `state` holds
/// again: with what Codex said where it refused them, and as never sent where their turn did not
/// come in time. When Codex did not answer in time, they stay among those that its queue is taking
/// (`take_texts_being_queued`).
std::optional<sessions::Words::Entry> queue_last_reply(Core& core, LockedState& state,
                                                       const Card& answered, std::string text,
                                                       std::optional<sessions::Words::Id> words);

/// Settles the texts that Codex's queue is still taking, for the caller to give back as ones whose
/// delivery is not confirmed. Whatever the queue says of them later changes nothing.
std::vector<sessions::Words::Entry> take_texts_being_queued(CoreState& state);

/// Ends the app-servers that were given words of the user's that Codex may have handed on to its
/// model unheard of, in a running turn or with a turn that it has yet to answer, and waits a few
/// seconds for them to end: what their rollouts then show handed on is delivered, and only the
/// rest comes back as Pelko lets the chats go. Call it without the lock, once the core is shutting
/// down.
void end_app_servers_given_words(Core& core);

/// Settles the words that the app-servers which did not end in time were given, and whose rollouts
/// did not show them handed on, for the caller to give back as ones whose delivery is not
/// confirmed: Codex may hand them on yet.
std::vector<sessions::Words::Entry> take_words_unconfirmed(CoreState& state);

/// Turns every text that Codex has not taken into a notice, and forgets the running chats.
void let_codex_chats_go(CoreState& state, Timestamp now);

}  // namespace pelko::codex
