#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/follow_ups/delivery.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// The user's words reach a Codex chat in one of four ways: through the app-server that Pelko runs
/// for it, through a new one that resumes its thread, through the hooks of a turn that runs
/// elsewhere, or through Codex's own queue, which a run of `codex exec` never takes from: words for
/// its next turn resume its thread once it has ended. What does not arrive comes back on a card.
namespace pelko::codex {

struct Reply {
    std::string text;
    SendMode mode = SendMode::NextStep;
    /// It answers a finished card, so it is the next message even if the chat seems to be working.
    bool answers_card = false;
    /// The follow-up that it is, which must still be the one to send.
    std::optional<std::string> follow_up_id;
    /// Its entry in the record of what the user wrote, which the road that takes it over settles
    /// from then on.
    std::optional<sessions::Words::Id> words;
    /// Lets go of `words` under the lock that the road takes it over in. False when it was settled
    /// meanwhile.
    std::function<bool(CoreState&)> hand_over;
};

/// Waits, also for an app-server that is starting or closing; call it without the lock. The error
/// is for the user.
Result<void> codex_send_reply(Core& core, const std::string& chat_id, Reply reply);

// The rest runs under the core lock.

/// Makes the text the next message of a chat that runs outside Pelko, as the entry `words` where
/// it has one, or as a new entry that names the follow-up `follow_up` of the chat's queue: through
/// Codex's queue, or, for a run of `codex exec`, in a new app-server that resumes its thread once
/// the run has ended.
void send_next_message(Core& core, CoreState& state, const std::string& chat_id, std::string text,
                       std::optional<sessions::Words::Id> words = std::nullopt,
                       std::optional<std::string> follow_up = std::nullopt);

/// Starts a new app-server for the words of `id`, in the record of what the user wrote, that the
/// last one ended too early to take. The new one takes over their entry.
void carry_over_to_next_app_server(Core& core, CoreState& state, const std::string& chat_id,
                                   sessions::Words::Id id);

/// Whether words of the user are on their way to the chat's next turn, which takes a note left
/// between turns with them: with its app-server, to one that starts, to Codex by a road of its own
/// (`State::in_transit`), or still from the undo window to that road, as a reply to a card.
bool words_on_their_way(const CoreState& state, std::string_view chat_id);

/// Whether the note for the chat's next step is for the chat's next turn, not for the run that
/// holds the chat now, and outlives that run's end: it waits behind a reply that the undo window
/// holds, or, with `behind_words_on_their_way`, behind words on their way to the chat, and goes on
/// or comes back with them.
bool note_waits_for_next_turn(const CoreState& state, std::string_view chat_id,
                              bool behind_words_on_their_way);

/// Folds into the words of `id`, which did not reach Codex, a note that the user left for the
/// chat's next step while no turn ran, so that it comes back with them: only the turn that they
/// would have begun takes it. Other words on their way to Codex begin that turn instead.
void fold_note_left_behind(CoreState& state, sessions::Words::Id id, std::string_view chat_id);

/// The reply that a note left between turns waited behind was taken back before it went: the chat
/// is finished, and the note goes on as a message written to it then would, as its next message.
void send_note_left_behind(Core& core, CoreState& state, const std::string& chat_id);

/// Stops the chat's turn: at once where Pelko runs it, and otherwise at its next tool call.
Result<void> stop_codex_chat(Core& core, CoreState& state, const std::string& chat_id);

/// Only a turn that Pelko runs takes follow-ups.
follow_ups::TurnAbilities codex_turn_abilities(const CoreState& state, std::string_view chat_id);
void codex_interrupt_session(CoreState& state, std::string_view chat_id);

/// Adds to what is being saved, as replies whose delivery is not confirmed: the texts on their way
/// to Codex, and the messages that a live app-server has yet to take, from their entries in the
/// record of what the user wrote. The shut-down makes notices of them instead.
void save_unsent_messages(const CoreState& state, Persisted& saved);

/// What Codex's rollouts tell of the words that its running turns were given when a run of Pelko's
/// ended before it heard what became of them: their places among each chat's saved replies on
/// their way.
struct SavedWordsFound {
    /// Codex handed them on to its model: they count as delivered.
    std::set<std::uint32_t> handed_on;
    /// The rollout does not show them, and no process holds it open to write them down any more:
    /// they never reached the model.
    std::set<std::uint32_t> dropped;
};

/// Reads the rollouts; takes no lock. Words of a rollout that cannot be read are in neither set.
Persisted::ByChat<SavedWordsFound> saved_words_handed_on(const Persisted& saved);

}  // namespace pelko::codex
