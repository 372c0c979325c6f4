#include "core/agents/antigravity/new_chat.h"

#include "base/json/codec.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/locations.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agents/antigravity/cli/chats.h"
#include "core/agents/antigravity/cli/models.h"
#include "core/agents/antigravity/cli/tool.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/editor/model_config.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/offered_choices.h"
#include "core/agents/runtime.h"
#include "core/state/session_records.h"

namespace pelko::antigravity {
namespace {

using agents::Choice;

constexpr size_t model_limit_bytes = 512;
constexpr Duration editor_wait = 30s;

enum class Route { Editor, Cli };

/// With nothing chosen that says otherwise: a connected editor, else a tool that is ready.
Result<Route> choose_route(Core& core, const Choice& choice) {
    const auto model = choice.model.value_or("");
    const bool needs_cli = core.config.agy_cli_only || core.config.agents ||
                           model == cli_default_model || model.starts_with(cli_model_prefix);
    if (choice.permission == "inherit") {
        if (needs_cli)
            return fail("This uses Antigravity desktop settings. Choose a CLI permission mode.");
        return Route::Editor;
    }
    const bool may_use_editor = !needs_cli && !choice.permission;
    const bool is_connected = antigravity_bridge_connected(core.lock());
    const bool editor_has_model =
        !choice.model ||
        contains(agents::agy_model_choices(core.agents->options).models, model, &ModelChoice::id);
    if (may_use_editor && is_connected && editor_has_model) return Route::Editor;

    const auto status = probe_agy_cli(core);
    if (status == AgyProbeStatus::Ready) return Route::Cli;
    if (may_use_editor && (is_connected || status == AgyProbeStatus::Missing)) return Route::Editor;
    return fail(probe_advice(status));
}

Result<void> check_agy_cli_choice_texts(const Choice& choice) {
    if (const auto& model = choice.model;
        model && (text::is_blank(*model) || model->size() > model_limit_bytes ||
                  std::ranges::any_of(text::to_chars(*model), text::is_control))) {
        return fail("Choose an available Antigravity CLI model.");
    }
    if (!is_one_of(choice.permission.value_or("default"),
                   {"plan", "auto", "accept_edits", "accept-edits", "default"})) {
        return fail("Choose an available Antigravity CLI permission mode.");
    }
    return {};
}

Result<std::string> plan_model_of(Core& core, const Choice& choice) {
    return check_antigravity_options(core.agents->options.agy_catalog(), choice,
                                     agents::antigravity_model_override());
}

Result<PersistedOwnedOpts> cli_options(const ChatStart& start) {
    const Path named = TRY(start.folder);
    const auto folder = run_blocking([&] { return paths::real_path(named); });
    if (!folder) return fail_errno(ENOENT);
    PersistedOwnedOpts options{.agent = AgentKind::Antigravity,
                               .cwd = *folder,
                               .permission_mode = start.choice.permission.value_or("default"),
                               .model = start.choice.model,
                               .last_used = wall_now()};
    if (start.choice.effort) options.effort = json::name_of(*start.choice.effort);
    return options;
}

Result<std::string> start_cli_chat(Core& core, const ChatStart& start) {
    TRY(check_agy_cli_choice_texts(start.choice));
    const auto prompt = text::non_blank(start.prompt);
    if (!prompt) return fail("Enter a prompt first.");
    auto options = TRY(cli_options(start));
    auto session = TRY(acp_start_session(core, options, std::nullopt));
    // Later turns ask for the model by the session's own name for it.
    if (options.model && options.model->starts_with(cli_model_prefix)) {
        options.model = session.options.default_model;
    }
    const auto chat_id = std::string(cli_chat_prefix) + session.id;
    auto record = run_blocking([&] { return new_agy_cli_session(chat_id, options); });
    session_record_title(record, *prompt);

    auto state = core.lock();
    if (state->shutting_down || state->owned.find(chat_id) ||
        state->store.sessions.contains(chat_id)) {
        return fail("Couldn't register a new Antigravity CLI session.");
    }
    upsert_session_record(state->store, std::move(record));
    state->owned.agy_cli[chat_id] = std::move(options);
    register_agy_cli_session(core, state, chat_id, *prompt, std::move(session));
    if (start.on_start) start.on_start(state, chat_id);
    publish_core_change(core, state);
    return chat_id;
}

Result<void> check_editor_open(Core& core) {
    if (antigravity_bridge_connected(core.lock())) return {};
    const CoreConfig& config = core.config;
    if (run_blocking([&] {
            return antigravity_files::antigravity_bridge_installed(config.gemini_home,
                                                                   config.data_home);
        })) {
        return fail(
            "Antigravity is not open, or Pelko's plugin in it has not started yet. Open "
            "Antigravity "
            "and try again: the plugin starts on its own within a second and needs no approval.");
    }
    return fail(
        "Connect Antigravity in Pelko's settings first: Pelko starts and answers Antigravity "
        "conversations through its own small Antigravity plugin.");
}

/// Takes the editor's reply. A conversation that was made is registered even when its first message
/// failed, or its starter has given up.
struct NewConversation {
    SessionRecord record;
    std::string plan_model;
    std::function<void(CoreState&, const std::string&)> on_start;
    Promise<Result<std::string>> starter;

    void operator()(Core& core, CoreState& state, const BridgeReply& reply) {
        const std::string id(json::parse(reply.first).value_or(nullptr)["cascadeId"].string_or());
        const bool exists = antigravity_files::is_conversation_id(id);
        if (exists) {
            enter(state, id, reply.ok);
            publish_core_change(core, state);
        }
        starter.fulfil(exists && reply.ok ? Result<std::string>(id)
                                          : fail(bridge_status_text(reply.status)));
    }

    void enter(CoreState& state, const std::string& id, bool has_begun) {
        EditorState& editor = state.antigravity->editor;
        editor.started_here.insert(id);
        state.owned.antigravity_models[id] = plan_model;
        record.session.id = id;
        record.session.state = has_begun ? SessionState::Working : SessionState::Idle;
        add_conversation_record(state, std::move(record));
        if (!has_begun) return;
        editor.awaiting_first_turn.insert(id);
        if (on_start && starter.is_awaited()) on_start(state, id);
    }
};

Result<std::string> start_editor_chat(Core& core, const ChatStart& start) {
    const auto plan_model = TRY(plan_model_of(core, start.choice));
    TRY(check_editor_open(core));
    const auto prompt = text::non_blank(start.prompt);
    if (!prompt) return fail("Say what it should do.");
    antigravity_files::Conversation conversation{.last_modified = wall_now()};
    if (!start.is_default_folder) conversation.folder = TRY(start.folder).string();

    auto record =
        run_blocking([&] { return conversation_record(core.config, conversation, wall_now()); });
    session_record_title(record, *prompt);
    const auto request =
        request::start_conversation(conversation.folder, record.title, {*prompt, plan_model});
    NewConversation on_reply{std::move(record), plan_model, start.on_start};
    auto future = on_reply.starter.future();
    TRY(antigravity_desktop_send(core.lock(), request, std::move(on_reply)));

    auto started = with_timeout(editor_wait, [&] { return future.wait(); }).value_or(std::nullopt);
    if (!started) return fail("Antigravity did not answer in time.");
    return *std::move(started);
}

}  // namespace

Result<std::string> start_antigravity_chat(Core& core, const ChatStart& start) {
    const Route route = TRY(choose_route(core, start.choice));
    return route == Route::Cli ? start_cli_chat(core, start) : start_editor_chat(core, start);
}

Result<void> check_antigravity_choice(Core& core, const Choice& choice) {
    if (TRY(choose_route(core, choice)) == Route::Cli) return check_agy_cli_choice_texts(choice);
    TRY(plan_model_of(core, choice));
    return {};
}

}  // namespace pelko::antigravity
