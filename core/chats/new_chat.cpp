/*
 * Starts a new chat with one of the three agents. The entry point turns away an agent that this
 * computer does not serve, then has Claude and Codex requests checked and bundled with a fresh id,
 * so that a bad choice or folder is refused before a launch is tried. The agent's starter then
 * launches from that bundle and gives back the same id. An Antigravity request goes on with its
 * choice and prompt as they came, and with the outcome of the folder lookup.
 */
#include "core/chats/new_chat.h"

#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "core/agents/antigravity/new_chat.h"
#include "core/agents/claude/launch.h"
#include "core/agents/claude/models.h"
#include "core/agents/codex/app_server.h"
#include "core/agents/offered_choices.h"
#include "core/agents/runtime.h"
#include "core/projects/folder_listing.h"

namespace pelko::chats {
namespace {

/// A request that has passed the checks.
struct CheckedChat {
    // Made before the agent starts, because the start callback, the launch and the returned result
    // must all name the same chat.
    std::string id = new_uuid();
    Path folder;
    std::string prompt;
    agents::Choice choice;
    std::function<void(CoreState&)> on_start;
};

Result<CheckedChat> check_request(Core& core, const NewChat& request) {
    CheckedChat chat{.prompt = std::string(text::trim(request.prompt))};
    chat.choice = TRY(check_new_chat_choice(core, request.agent, request.choice));
    // Touches the disk, so it goes through `run_blocking`. It comes after the choice, whose error
    // therefore wins when both are bad.
    chat.folder =
        TRY(run_blocking([&] { return resolve_new_chat_folder(core.config, request.folder); }));
    if (request.on_start) {
        // Borrows `request`, which must outlive every call of this callback. The id is copied,
        // since `chat` itself is a local that leaves this function.
        chat.on_start = [&request, id = chat.id](CoreState& state) { request.on_start(state, id); };
    }
    return chat;
}

Result<std::string> start_claude_chat(Core& core, const CheckedChat& chat) {
    TRY(claude::spawn_claude_session(core, {.chat_id = chat.id,
                                            .folder = chat.folder,
                                            .message = chat.prompt,
                                            .choice = chat.choice,
                                            .remembers_options = true,
                                            .on_start = chat.on_start}));
    return chat.id;
}

Result<std::string> start_codex_chat(Core& core, const CheckedChat& chat) {
    // Binds by position, so it depends on the order of the members of `Choice`. An effort that was
    // not chosen stays empty through the `transform` below.
    const auto& [model, effort, permission] = chat.choice;
    TRY(codex::start_codex_app_server(
        core, {.chat_id = chat.id,
               .options = {chat.folder, model, effort.transform(agents::effort_word), permission},
               .first_message = chat.prompt,
               .on_start = chat.on_start}));
    return chat.id;
}

/// It has checks of its own, which depend on the form of Antigravity that takes the chat.
Result<std::string> start_antigravity_chat(Core& core, const NewChat& request) {
    // Kept as a result and not unwrapped: a folder that cannot be used does not end the start
    // here, but is handed on with its error.
    auto folder =
        run_blocking([&] { return resolve_new_chat_folder(core.config, request.folder); });
    return antigravity::start_antigravity_chat(core,
                                               {.prompt = request.prompt,
                                                .choice = request.choice,
                                                .folder = std::move(folder),
                                                .is_default_folder = text::is_blank(request.folder),
                                                .on_start = request.on_start});
}

}  // namespace

Result<std::string> core_new_agent(Core& core, const NewChat& request) {
    if (!core.config.serves(request.agent)) {
        return fail("{} is disabled on this computer. Run 'pelko --host-cli setup' to enable it.",
                    agent_name(request.agent));
    }
    switch (request.agent) {
        case AgentKind::Claude:
            return start_claude_chat(core, TRY(check_request(core, request)));
        case AgentKind::Codex:
            return start_codex_chat(core, TRY(check_request(core, request)));
        case AgentKind::Antigravity:
            return start_antigravity_chat(core, request);
    }
    // Each case above returns. A new agent kind without a case would end here, which is undefined
    // behaviour.
    std::unreachable();
}

Result<agents::Choice> check_new_chat_choice(Core& core, AgentKind agent,
                                             const agents::Choice& choice) {
    switch (agent) {
        case AgentKind::Claude:
            return agents::claude_options_check(claude::claude_offered_options(core, choice.model),
                                                choice, core.config.model);
        case AgentKind::Codex:
            return agents::codex_options_check(agents::codex_model_choices(core.agents->options),
                                               choice);
        case AgentKind::Antigravity:
            // This check only accepts or refuses, so the choice goes back unchanged; the other two
            // agents' checks give the choice to use.
            TRY(antigravity::check_antigravity_choice(core, choice));
            return choice;
    }
    std::unreachable();
}

Result<Path> resolve_new_chat_folder(const CoreConfig& config, std::string_view folder) {
    const auto typed = text::trim(folder);
    // Blank text, even "  ", means the configured project, or the home folder when there is none.
    // The default is tested like a typed folder, so a configured project that no longer exists is
    // refused too.
    auto path = typed.empty() ? config.project.value_or(config.user_home)
                              : projects::expand_home(typed, config.user_home);
    if (!files::is_folder(path)) return fail("{} is not a folder", path);
    return path;
}

}  // namespace pelko::chats
