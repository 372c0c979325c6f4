#pragma once

#include "core/agents/antigravity/cli/acp_session.h"
#include "core/agents/antigravity/cli/state.h"

/// Chats with the command-line tool. Every turn has a task and a process of its own. A text of the
/// user's is an entry of the record of what the user wrote until the tool has it, and comes back as
/// a notice if it does not get there. Errors are for the user.
namespace pelko::antigravity {

/// The turn that is under way, or null.
AgyCliSession* find_cli_session(CoreState& state, std::string_view chat_id);

struct AcpTurnState {
    /// A turn runs, and is neither stopping nor ending.
    bool is_open = false;
    /// Besides, the tool has confirmed every message so far.
    bool takes_prompt = false;
};

AcpTurnState acp_turn_state(const CoreState& state, std::string_view chat_id);

/// The record of a chat between turns. Reads files.
SessionRecord new_agy_cli_session(const std::string& chat_id, const PersistedOwnedOpts& options);
void session_record_title(SessionRecord& record, std::string_view text);

/// Begins a turn of a chat that has none, and whose options are stored, with the prompt that the
/// record of what the user wrote takes. Without a session that was started for it, the turn resumes
/// the chat's.
void register_agy_cli_session(Core& core, CoreState& state, const std::string& chat_id,
                              std::string prompt, std::optional<AcpSession> started = std::nullopt);

/// Hands the text to the running turn, or begins a turn with it. It enters the record of what the
/// user wrote, with the follow-up of its chat's queue that it is; words that the record holds
/// already (`words`, a reply to a card) go on as that entry instead, which keeps its card. When it
/// fails they have left the record, for the caller to give back with the error.
Result<void> agy_cli_session_for_reply(Core& core, CoreState& state, std::string_view chat_id,
                                       std::string text, SendMode mode,
                                       std::optional<std::string> follow_up = std::nullopt,
                                       std::optional<sessions::Words::Id> words = std::nullopt);

/// Stops the turn. The note, if there is one, begins the next.
Result<void> acp_interrupt(CoreState& state, std::string_view chat_id,
                           std::optional<sessions::Words::Id> note = std::nullopt);

/// Gives the user back a text that did not get through, with the card that it answered.
void reply_error_notice(CoreState& state, std::string_view chat_id, std::string_view reason,
                        std::string_view written, const Card* answered = nullptr);

/// Settles the words that the record holds as given back, on the notice that says why.
void give_back_cli_words(CoreState& state, sessions::Words::Id id, std::string_view reason);

/// Whether the message that began the turn is a routine's own prompt, which is nothing that the
/// user would have to type again: it is neither saved nor given back. Ask before the run is
/// settled.
bool begins_routine_run(const CoreState& state, std::string_view chat_id,
                        const AgyCliSession& session);

}  // namespace pelko::antigravity
