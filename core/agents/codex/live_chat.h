#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/codex/live_session.h"
#include "core/deck/turn_card.h"
#include "core/state/core.h"

namespace pelko::codex {

/// A chat whose app-server Pelko runs, for as long as the core lock is held.
struct LiveChat {
    Core& core;
    CoreState& state;
    std::string_view id;
    CodexLiveSession& session;
    Timestamp now = wall_now();

    static std::optional<LiveChat> find(Core& core, CoreState& state, std::string_view id);

    void set_state(SessionState new_state) const;
    void note_activity() const;

    /// For changing: the windows are told that the thread changed.
    std::vector<ThreadItem>& items() const;
    ThreadItem& add_item(ThreadRole role, std::string text) const;
    /// Enters what the user wrote in the record of their words, on its way to the app-server, and
    /// shows it on the thread as `role`. With `words`, the message is that entry, whose text `text`
    /// is; a new entry names the follow-up of the chat's queue that the message is, if any.
    Message add_message(ThreadRole role, std::string text,
                        std::optional<sessions::Words::Id> words = std::nullopt,
                        std::optional<std::string> follow_up = std::nullopt) const;
    /// The session's own (`CodexLiveSession`), which also note what Codex is handed as the user's
    /// prompt: Codex writes it down as though the user had typed it in Codex.
    void start_turn(std::vector<Message> messages) const;
    void start_queued_turn() const;
    void steer_turn(Message message) const;
    /// Codex will not write down what it was handed with `messages`, which come back to the user.
    void forget_given(const std::vector<Message>& messages) const;

    /// The words of `message` are Codex's: they leave the record as delivered.
    void deliver(const Message& message) const;
    void mark_delivered(const Message& message) const;
    /// The turn has gone on past its questions: Codex has handed their answers to its model.
    void deliver_answers() const;
    /// The messages of `handed_on`, which Codex wrote down as handed on to its model.
    void deliver_handed_on(const std::set<sessions::Words::Id>& handed_on) const;
    void mark_not_sent(const Message& message) const;
    /// Shows every message that is no longer on its way as delivered.
    void settle_queued_items() const;

    /// Gives back messages that a stop overtook: on one card, and as lines of the thread.
    void return_after_stop(const std::vector<Message>& messages) const;
    /// The record of what the user wrote, which holds the messages' texts.
    sessions::Words& words() const;

    /// A chat that never got a thread cannot be taken up again.
    deck::Replies replies() const;

    /// Has the app-server end. The next reply starts another, which resumes the thread.
    void close() const;
};

}  // namespace pelko::codex
