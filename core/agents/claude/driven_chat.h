#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/claude/process.h"
#include "core/sessions/open_requests.h"
#include "core/state/core.h"

namespace pelko::claude {

/// The id of the thread item that shows a tool call of the chat.
std::string tool_item_id(std::string_view call_id);

/// Whether a process of Pelko's holds the request open, rather than a hook.
bool is_own_request(const sessions::OpenRequest& open);

/// A chat whose Claude Code process Pelko runs, for one hold of the core lock. It keeps the
/// process, the chat's thread and its record in step. Whoever changes it publishes the change.
class DrivenChat {
public:
    static std::optional<DrivenChat> find(Core& core, CoreState& state, std::string_view chat_id);

    /// Hands the text to Claude Code, whose input must be open: for its next step, in place of the
    /// running turn and of the requests that it holds open, or as a new turn. With `words`, the
    /// note is that entry of the record of what the user wrote, whose text `text` is, and the
    /// process settles it from then on. With `follow_up`, the text is that follow-up of the chat's
    /// queue.
    void send_note(std::string text, SendMode mode,
                   std::optional<sessions::Words::Id> words = std::nullopt,
                   std::optional<std::string> follow_up = std::nullopt);
    /// Refuses the requests that the process holds open, and ends its turn with them. What the user
    /// wrote on their cards comes back with `unheard`.
    void refuse_requests(std::string_view unheard);
    /// Refuses the open requests and ends the running turn, or an idle process.
    void stop();
    /// Ends the process once it has read what was written. The next reply starts another.
    void close();

    void begin_turn();
    /// Starts a turn with the text; no other is running.
    void begin_turn_with(std::string text, std::optional<sessions::Words::Id> words = std::nullopt,
                         std::optional<std::string> follow_up = std::nullopt);
    /// Writes the held notes, and has the oldest note begin the next turn. There must be one.
    void begin_turn_with_next_note();
    /// Claude Code has shown that it is at work on what it was given. True when the thread changed.
    bool note_pickup();

    /// Writes the follow-up that is due. True when there was one.
    bool deliver_follow_up_at_step();
    /// Adds the one that is due to the held notes.
    void deliver_follow_up_at_turn_end();

    /// Writes the note to Claude Code, with its text from the record.
    void write_note(const UserNote& note);
    /// Claude Code has taken the note up. The note that a turn began with stays in the record until
    /// the turn has ended, which may still give it back.
    void note_taken(const UserNote& note);
    /// The turn that its note began has ended, and Claude Code had that note unless something gave
    /// it back before.
    void settle_turn_note();
    /// Claude Code has gone on past the results that it showed for denials: it wrote them down.
    /// From a line of the model's response `past` that is so only of the denials of calls in
    /// another response of the same agent's model; from the end of the turn, or of the process in
    /// order, it is so of all of them.
    void went_on(const ModelResponse* past = nullptr);
    /// It ended otherwise than of itself: of the denials that it was handed or showed the results
    /// of, those whose calls are `written` were written down, and the rest never reach its model.
    void ended_past(const std::set<std::string>& written);

    void promote_item(std::string_view item_id);
    void mark_not_sent(const std::vector<UserNote>& notes);
    /// Takes the notes, which Claude Code has not written down, out of the record, for a notice of
    /// the caller's, and gives their texts. Their words typed in Claude Code later are typing.
    std::string settle_notes(const std::vector<UserNote>& notes);
    /// Marks the notes as not sent, and gives their texts back in a notice, as `settle_notes`.
    void give_back(const std::vector<UserNote>& notes, std::string_view reason);
    /// The same as Pelko closes, when Claude Code may still take up what its input holds as it
    /// ends: should it write those notes down, they still read as Pelko's after the next start.
    void give_back_on_close(const std::vector<UserNote>& notes);
    /// The same for notes that a stop dropped.
    void give_back_stopped(const std::vector<UserNote>& notes);
    /// The notes but for a routine's prompt, which is nothing that the user would type again: that
    /// one is only marked and leaves the record. What the user typed into the run's chat stays.
    std::vector<UserNote> without_routine_prompt(std::vector<UserNote> notes);
    void show_waiting_pickup();
    void hide_waiting_pickup();

    std::vector<ThreadItem>& thread();
    SessionRecord* record() { return state.store.sessions.find(id); }
    void set_state(SessionState new_state);

    Core& core;
    CoreState& state;
    const std::string_view id;
    ClaudeProcess& process;
    const Timestamp now = wall_now();
    /// Notes left the record meanwhile. What a kill would otherwise give back as on its way, or
    /// never show, is then to be on disk at once.
    bool settled_notes = false;

private:
    DrivenChat(Core& core, CoreState& state, std::string_view id, ClaudeProcess& process)
        : core(core), state(state), id(id), process(process) {}

    /// Shows the note on the thread, as a new entry of the record or as `words`. A new entry names
    /// the follow-up that it is.
    UserNote show_note(ThreadRole role, std::string text,
                       std::optional<sessions::Words::Id> words = std::nullopt,
                       std::optional<std::string> follow_up = std::nullopt);
    bool takes_follow_ups() const;
    /// The prompts that carried the notes are no longer taken for Pelko's.
    void forget_given(const std::vector<UserNote>& notes);
    std::string take_out(const std::vector<UserNote>& notes);
    void return_to_user(const std::vector<UserNote>& notes, std::string_view reason);
};

}  // namespace pelko::claude
