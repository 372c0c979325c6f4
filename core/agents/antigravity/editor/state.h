#pragma once

#include <functional>
#include <optional>

#include "base/channel.h"
#include "core/agent_files/antigravity/pending_step.h"
#include "core/agents/antigravity/editor/language_server.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

namespace pelko::antigravity {

/// Runs under the core lock when the reply comes, or with a failure when the bridge ends first.
using ReplyHandler = std::move_only_function<void(Core&, CoreState&, const BridgeReply&)>;

/// What the last sweep saw of a conversation.
struct AgyTracker {
    std::optional<Timestamp> last_input;
    /// Since when a turn seems to be over. Unset once it has been settled.
    std::optional<Timestamp> idle_since;
    bool was_running = false;
    bool several_folders = false;
};

struct AnsweredCard {
    Card card;
    Answer answer;
    /// What the user wrote on the card, as an entry of the record of what the user wrote.
    std::optional<sessions::Words::Id> words;
};

/// A waiting step that has been put before the user.
struct PendingInteraction {
    std::string card_id;
    antigravity_files::PendingStep step;
    /// The answers to the step's questions so far.
    json::Array responses;
    /// An answer that came while the step could not be read.
    std::optional<AnsweredCard> deferred;
    /// What the user wrote on the step's earlier questions, until its last answer carries it. Among
    /// the editor's `unsent_answers` meanwhile.
    std::optional<sessions::Words::Id> earlier_notes;
};

/// A reply to a card of a conversation, given while no bridge could take it. The record of what the
/// user wrote holds its words and the card that it answers.
struct WaitingReply {
    sessions::Words::Id words;
};

/// A message that the bridge has taken, and whose delivery Antigravity has yet to confirm. Its
/// words are in the record of what the user wrote.
struct ReplyInFlight {
    std::string request_id;
    sessions::Words::Id words;
};

/// The editor as the core knows it. By conversation id, unless it says otherwise.
struct EditorState {
    /// The lines for the bridge, while one is connected.
    std::optional<Channel<std::string>> bridge;
    /// Pelko's plug-in is in the editor, as last known: a bridge came, the user connected or
    /// disconnected it here, or a sweep looked. Without a bridge, the editor is then away (closed,
    /// or reloading its plug-in) rather than not connected to Pelko.
    bool plugin_installed = false;
    /// By request id.
    ById<ReplyHandler> pending_calls;
    /// The editor was asked to restart an outdated bridge. That is done once in a run.
    bool bridge_restarted = false;
    /// In the order given; they go in when a bridge comes.
    std::vector<WaitingReply> waiting_replies;
    /// In the order sent. Until the bridge answers, they are saved as unconfirmed.
    std::vector<ReplyInFlight> replies_in_flight;
    /// What the user wrote on the cards of waiting steps, until the answers go to the bridge.
    std::vector<sessions::Words::Id> unsent_answers;

    ById<AgyTracker> trackers;
    ById<PendingInteraction> interactions;
    IdSet stop_requested;
    IdSet started_here;
    /// Those of them whose first turn is yet to be settled. It may end before a sweep sees it run.
    IdSet awaiting_first_turn;
};

}  // namespace pelko::antigravity
