#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_files/thread_items.h"
#include "core/follow_ups/delivery.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

/// What the rest of the core does with the Claude Code processes that Pelko runs. For a chat
/// without one, nothing happens. The caller publishes the change.
namespace pelko::claude {

enum class OwnProcess {
    None,
    Listening,
    Ending,  ///< It takes no more input, and no other can start before it has gone.
};

OwnProcess own_process(const CoreState& state, std::string_view chat_id);

/// Adds what the user wrote that the processes have not taken up yet, from the record of what the
/// user wrote, as replies whose delivery is not confirmed; a kill would otherwise lose them. A
/// routine's prompt is not the user's to keep, and a follow-up that is being sent is its queue's.
void save_unsent_notes(const CoreState& state, Persisted& saved);
/// Of the replies that a save kept as on their way to Claude Code processes that Pelko ran, the
/// places of those that went as the messages of denials and that the chats' transcripts show
/// Claude Code wrote down for its model: they reached it, though Pelko ended before it heard so.
/// `owned_chats` are the saved options of the chats that Pelko started, which tell where their
/// transcripts are; those of other chats are found by their ids, under the Claude home and in each
/// account's folder. Reads the transcripts; takes no lock.
Persisted::ByChat<std::set<std::uint32_t>> saved_denials_written(
    const CoreConfig& config, const Persisted& saved,
    const Persisted::ByChat<PersistedOwnedOpts>& owned_chats);
/// Of the denials that the chat's process was handed or showed the results of
/// (`ClaudeProcess::denials`, `ClaudeProcess::shown_denials`), the calls whose results the chat's
/// transcript holds with the denial's message, by their ids: Claude Code wrote those down for its
/// model. For a process that has ended, as the restart checks those that a kill left. The
/// transcript is where that process wrote it: at the path that the chat's record knows, else under
/// the Claude home, else under the folder of the account that the process ran under. Reads it
/// without the lock.
std::set<std::string> denials_written_down(Core& core, std::string_view chat_id);
/// Hands the text to a process that is listening, and marks the chat as working. With `words`, the
/// process takes over that entry of the record of what the user wrote, whose text `text` is. With
/// `follow_up`, the text is that follow-up of the chat's queue.
void send_note_process(Core& core, CoreState& state, std::string_view chat_id, std::string text,
                       SendMode mode, std::optional<sessions::Words::Id> words = std::nullopt,
                       std::optional<std::string> follow_up = std::nullopt);

/// The texts that Pelko's processes wrote lately to the chat's Claude Code as the user's, the
/// newest last: the transcript writes them down as prompts, which the user did not type. Under the
/// lock.
std::vector<agent_files::PromptGiven> prompts_given(const CoreState& state,
                                                    std::string_view chat_id);
/// Counts the prompts noted as given, for the state file to be saved at once after each.
std::uint64_t prompts_given_changes(const CoreState& state);
/// Adds those of the last 30 days, which a restart must still know for Pelko's. Under the lock.
void save_prompts_given(const CoreState& state, Persisted& saved);
/// Takes back those that a start found in the state file. Under the lock.
void restore_prompts_given(CoreState& state,
                           Persisted::ByChat<std::vector<PersistedGivenPrompt>> saved,
                           Timestamp now);

/// Stops the running turn, and leaves the chat idle.
void stop_own_process(Core& core, CoreState& state, std::string_view chat_id);

/// Whether a message that interrupts the chat's process goes in the place of the answer to the
/// card, as the running turn holds its request open: Claude Code would cut short, as it ran, a call
/// that the answer allowed. If so, the message goes to the process at once, in the same hold of the
/// lock, and refuses the turn's requests: the end of the undo window cannot send the answer in the
/// meantime, and no road that the message might take later can fail once the answer came back for
/// it, which comes back saying that the message went.
bool send_in_place_of_answer(Core& core, CoreState& state, std::string_view chat_id,
                             std::string_view card_id, std::string text);

/// Interrupts the running turn to make way for a follow-up.
void interrupt_own_process(CoreState& state, std::string_view chat_id);

/// Has the process end, unless a turn is running in it.
void close_claude_input(Core& core, CoreState& state, std::string_view chat_id);

/// Of any Claude Code chat, whether Pelko runs it or reaches it through its hooks.
follow_ups::TurnAbilities turn_abilities(const CoreState& state, const SessionRecord& record);

/// The slash commands and skills that the running process has named.
std::optional<std::vector<Completion>> live_commands(const CoreState& state,
                                                     std::string_view chat_id);

/// Whether a process that is listening has yet to show that it wrote down the message of a denial
/// for its model (`ClaudeProcess::denials`, `ClaudeProcess::shown_denials`). Under the lock.
bool awaits_written_denials(const CoreState& state);

/// For the shut-down, before `abandon_own_processes`: the denials that the processes refused their
/// calls with, and had not yet shown that they wrote down. The processes end before they can, so
/// the state file keeps them as replies whose delivery is not confirmed, which the start after
/// settles by the chats' transcripts (`saved_denials_written`), as after a kill.
void keep_unconfirmed_denials(CoreState& state);

/// For the shut-down: notes that were not taken up come back as notices, and every input is closed.
void abandon_own_processes(Core& core, CoreState& state);

}  // namespace pelko::claude
