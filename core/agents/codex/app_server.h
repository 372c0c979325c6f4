#pragma once

#include <optional>
#include <string>

#include "core/agents/codex/live_session.h"
#include "core/state/core.h"

namespace pelko::codex {

struct AppServerStart {
    std::string chat_id;
    ChatOptions options;
    /// Without one, the chat gets a new thread and is named after its first message.
    std::optional<std::string> resume_thread_id;
    std::string first_message;
    /// The entry of the record of what the user wrote that holds that message on its way to Codex
    /// (`State::in_transit`), which the app-server takes over. Without one, the message enters the
    /// record as the app-server starts.
    std::optional<sessions::Words::Id> words;
    /// The chat's thread already has an item for that message.
    bool is_message_shown = false;
    /// The follow-up that the message is, which must still be the one to send.
    std::optional<std::string> follow_up_id;
    /// Runs under the lock that makes the app-server known, before any of its output is handled.
    std::function<void(CoreState&)> on_start;
};

/// Call it without the lock.
Result<void> require_folder(const Path& folder);

/// Starts an app-server for a chat, which is working from then on. It returns before Codex has
/// answered: what goes wrong later ends up on a card. Call it without the lock.
Result<void> start_codex_app_server(Core& core, AppServerStart start);

}  // namespace pelko::codex
