#pragma once

#include "core/records/persisted.h"
#include "core/state/core_state.h"

namespace pelko::inline state {

struct StateUpcalls {
    /// Adds what is to be saved of the open questions of Codex chats.
    void (&save_codex_questions)(const CoreState&, Persisted&);
    /// Adds what the user typed for chats that their agents have not taken yet: in the answers of
    /// hooks, or waiting for the next hook or tool call.
    void (&save_hook_texts)(const CoreState&, Persisted&);
    /// Counts the changes to the record of what the user wrote, the drafts moved from card to card
    /// and the prompts that Pelko gave the agents. Each is saved at once: until an agent has the
    /// words they are in memory alone, once it has them a kill must not give them back, a draft
    /// must not come back on both cards, and a prompt of Pelko's must not pass for typing.
    std::uint64_t (&words_changes)(const CoreState&);
    /// Adds the replies to cards that are on their way in the background.
    void (&save_card_replies)(const CoreState&, Persisted&);
    /// Adds what the user wrote for the Claude Code processes that Pelko runs and they have not
    /// taken up.
    void (&save_unsent_notes)(const CoreState&, Persisted&);
    /// Adds the messages to the Antigravity editor's conversations that its bridge has yet to
    /// confirm, and the replies that wait for a bridge.
    void (&save_bridge_replies)(const CoreState&, Persisted&);
    /// Adds the messages for the Antigravity command-line tool that it has not confirmed.
    void (&save_cli_prompts)(const CoreState&, Persisted&);
    /// Adds what is kept of the prompts that Pelko gave the agents as the user's, by which Pelko
    /// knows them again after a restart.
    void (&save_prompts_given)(const CoreState&, Persisted&);
    /// The chat's queue, with what its agent can take just now.
    std::optional<FollowUps> (&chat_follow_ups_view)(const CoreState&, std::string_view chat_id);
    /// The name of the application that shows the chat, when it lives in one.
    std::optional<std::string> (&chat_app_name)(const CoreState&, std::string_view chat_id);
};

}  // namespace pelko::inline state
