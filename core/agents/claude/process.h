#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "core/agent_files/claude/task_tracker.h"
#include "core/records/thread.h"
#include "core/sessions/words.h"
#include "core/store/ids.h"

namespace pelko::claude {

/// Something that the user wrote. It is Pelko's to keep until Claude Code has taken it up, and its
/// text is in the record of what the user wrote, at `Words::Stage::Sending`, until then.
struct UserNote {
    std::string uuid;               ///< By which Claude Code echoes or cancels it.
    sessions::Words::Id words = 0;  ///< Its entry in the record.
    std::string item_id;            ///< Of the thread item that shows it.
};

/// A response of the model, which Claude Code shows one block at a time, each on an assistant line
/// of its own.
struct ModelResponse {
    std::string
        agent;  ///< The call of the sub-agent whose model gave it; empty for the main agent.
    std::string id;
    bool operator==(const ModelResponse&) const = default;
};

/// The texts of the notes that the record still holds and are not blank, a blank line apart.
std::string joined_texts(const sessions::Words& record, const std::vector<UserNote>& notes);

/// Pelko's side of the conversation with one chat's Claude Code process. It lies behind the core
/// lock, and nothing here waits: lines are only queued.
///
/// A process lives for as long as it has work: a turn, notes for another, or background tasks. Then
/// its input is closed, which makes it end, and the next reply starts a new one.
struct ClaudeProcess {
    std::string account_id;
    /// The accounts' run number at the start of the current turn.
    std::uint64_t auth_seq = 0;

    Channel<std::string> input;
    bool input_open = true;
    /// Tells the task that runs the process to look at the deadlines and at `input_open` again.
    std::shared_ptr<Signal> wake_driver = std::make_shared<Signal>();

    /// The note that the current turn answers, until it is echoed.
    std::optional<UserNote> awaited;
    /// The same, for as long as the turn runs: its entry stays in the record until the turn has
    /// ended. A turn that fails for want of a sign-in never reached the model, so the note comes
    /// back, unless Claude Code has echoed it.
    std::optional<UserNote> turn_note;
    /// Claude Code echoes a note as it writes it into the chat's history, where the model reads it
    /// when the chat goes on.
    bool turn_note_is_echoed = false;
    bool awaited_is_picked_up = false;
    /// The entry of the note that the process was started with: a routine's prompt, in its run.
    std::optional<sessions::Words::Id> opening_note;
    /// Written while a turn ran, and not yet echoed. Oldest first.
    std::deque<UserNote> queued;
    /// Not written before the interrupted turn has ended.
    std::vector<UserNote> held;
    /// Sent as the message of a denial, each by the id of the call that it refused (`uuid`): the
    /// model reads it with the call's result, once Claude Code has written that down.
    std::vector<UserNote> denials;
    /// Denials whose result Claude Code has shown on its output. It writes that result into the
    /// chat's transcript a moment later, before it asks its model with it: they are delivered once
    /// it goes on (`DrivenChat::went_on`), and a quit that ends it sooner cannot tell whether they
    /// were written.
    std::vector<UserNote> shown_denials;
    /// The model response that each call came in, by the call's id, until its result is shown, or,
    /// for a shown denial, until it is delivered. Claude Code runs each call of a response as soon
    /// as the model has given it, and shows the response's later calls after the result of an
    /// earlier one: only a later response has been asked for with that result.
    ById<ModelResponse> responses_of_calls;

    /// Set while Claude Code owes a sign of life: for a note, or after its background tasks.
    std::optional<Instant> pickup_deadline;
    /// Set while it owes the end of a turn that the user stopped.
    std::optional<Instant> stop_deadline;

    bool turn_running = false;
    bool interrupting = false;
    bool had_result = false;
    bool alive = false;
    bool sign_in_failed = false;

    /// Claude Code can drop its queue of notes along with a turn.
    bool cancel_capable = false;
    /// A stop wants that, should it turn out to be possible.
    bool cancel_deferred = false;

    bool has_background_tasks = false;
    /// They ended during a turn, so Claude Code will start another to tell of them.
    bool background_resume = false;

    claude_files::ClaudeTaskTracker tasks;
    /// The calls whose thread items are marked as live.
    IdSet running_tools;
    /// The slash commands and skills, once Claude Code has named them.
    std::optional<std::vector<Completion>> commands;

    void write_initialize() const;
    void write_note(const UserNote& note, std::string_view text) const;

    enum class QueuedNotes { Keep, Cancel };
    /// Asks for the running turn to end. Notes are held from now until it has.
    void interrupt(QueuedNotes queued_notes);
    void enable_cancelling();

    void expect_pickup(Duration limit);
    /// Lets the process read what is queued for it, and end.
    void close_input();

    /// Takes the awaited or queued note of that uuid out.
    std::optional<UserNote> take_note(std::string_view uuid);
    /// Moves the note that the denial of that call carried to `shown_denials`. False for no such.
    bool show_denial(std::string_view call_id);
    /// Takes out all the notes that Claude Code has not taken up, oldest first.
    std::vector<UserNote> take_unsent_notes();
    /// The same, left in place.
    std::vector<UserNote> unsent_notes() const;
};

}  // namespace pelko::claude
