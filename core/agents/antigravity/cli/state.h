#pragma once

#include "base/channel.h"
#include "core/agents/antigravity/cli/acp_requests.h"
#include "core/sessions/words.h"
#include "core/state/core.h"

namespace pelko::antigravity {

/// What a running turn is told, by the core or by the tool.
namespace turn_event {

/// A whole message for the tool.
struct Send {
    std::string message;
    /// What the user typed that the message carries, delivered once it has been written.
    std::optional<sessions::Words::Id> words;
};

/// A further message of the user's, which the record of what the user wrote holds as `words`.
struct Prompt {
    sessions::Words::Id words;
    std::string text;
};

struct Cancel {
    /// The responses that close the tool's open requests.
    std::vector<std::string> responses;
};

/// The tool's next message, or why there will be none.
using Frame = Result<json::Value>;

}  // namespace turn_event

using TurnEvent =
    std::variant<turn_event::Send, turn_event::Prompt, turn_event::Cancel, turn_event::Frame>;

/// One turn of a chat, from the user's message until its outcome has been reported.
struct AgyCliSession {
    /// Closed once the turn takes nothing more.
    Channel<TurnEvent> events;
    /// The start of the tool, which a stop abandons.
    Task starting;
    bool stopping = false;

    // The user's messages are entries of the record of what the user wrote, until they are
    // delivered or given back.

    /// The message that began the turn, until it has been handed to the tool.
    std::optional<sessions::Words::Id> unsent_prompt;
    /// The turn has set out to write that message to the tool: from then on, the tool may have it.
    bool is_prompt_on_its_way = false;
    /// The turn is the chat's first, which the tool was started for: a routine's run begins so.
    bool begins_chat = false;
    /// Further messages that the tool has not confirmed yet, oldest first.
    std::vector<sessions::Words::Id> pending_prompts;
    /// The message to begin the next turn with, once this one has stopped.
    std::optional<sessions::Words::Id> continue_with;
    /// What the user typed in answer to the tool's requests, until it has been written to the tool.
    std::vector<sessions::Words::Id> unwritten_answers;
    /// The one of them whose answer the turn is writing to the tool now.
    std::optional<sessions::Words::Id> answer_being_written;

    /// The agent's latest message.
    std::string reply_text;
    std::optional<std::vector<Completion>> available_commands;
    /// By the id of the card that shows the request.
    ById<AcpRequest> requests;

    /// A tool call's item, and the line that it takes should the call fail.
    struct FailureLine {
        std::string item_id;
        std::string line;
    };
    /// By the id of the tool call, for the calls whose failure means that nothing happened.
    ById<FailureLine> failure_lines;
};

/// What is known of the models of one copy of the tool.
struct CliCatalog {
    Path program;
    std::vector<ModelChoice> models;
    /// Tells the latest refresh from earlier ones that are still running.
    Instant requested_at;
    /// Unset while a refresh runs.
    std::optional<Instant> next_refresh;
};

struct CliState {
    /// By chat id.
    ById<AgyCliSession> sessions;
    std::optional<CliCatalog> catalog;
    /// What the latest session offered.
    std::optional<AgentOptions> options;
    /// The turns that have yet to let their tool go. What was written to a tool may still wait in
    /// its input: the shut-down lets the turns end the tools in their own time.
    size_t tools_running = 0;
};

}  // namespace pelko::antigravity
