/*
 * Registers the commands by which the page sends messages, acts on follow-ups, stops a chat,
 * starts an agent or opens an agent's app. The strings after a handler name its arguments in the
 * order of its parameters, so both lists must change together.
 */
#include "app/commands/families.h"
#include "core/chats/links.h"
#include "core/chats/new_chat.h"
#include "core/replies/follow_ups.h"
#include "core/replies/send.h"
#include "core/replies/stop.h"

namespace pelko::commands {

void add_chat_action_commands(Dispatcher& commands, Core& core) {
    using Text = const std::string&;
    using OptionalText = const std::optional<std::string>&;

    commands.add_change(
        "send_message",
        [&core](Text id, Text text, SendMode mode) {
            return replies::core_send_message(core, id, text, mode);
        },
        "sessionId", "text", "mode");
    commands.add_change(
        "follow_up",
        [&core](Text id, const FollowUpAction& action) {
            return replies::core_follow_up(core, id, action);
        },
        "sessionId", "action");
    commands.add_change(
        "stop_session", [&core](Text id) { return replies::core_stop_session(core, id); },
        "sessionId");
    // Swapping two keys of the same type, such as `cwd` and `prompt`, would still compile and
    // exchange their values. The last three arguments are optional and may be missing.
    commands.add_change(
        "new_agent",
        [&core](AgentKind agent, Text folder, Text prompt, OptionalText model,
                std::optional<Effort> effort, OptionalText permission) -> Result<void> {
            // A failure leaves through TRY; what a success returns is dropped, since the handler
            // yields Result<void>.
            TRY(chats::core_new_agent(core, {agent, folder, prompt, {model, effort, permission}}));
            return {};
        },
        "agent", "cwd", "prompt", "model", "effort", "permission");
    commands.add(
        "open_agent_app",
        [&core](AgentKind agent) { return chats::core_open_agent_app(core, agent); }, "agent");
}

}  // namespace pelko::commands
