/*
 * Reports how far Antigravity is set up on this computer, merging two sources into one
 * DetectedAgent. antigravity_detected_agent looks at the disk for the editor and its plugin, then
 * add_tool_status lays the CLI's probe result over that, so the second step relies on the fields
 * the first has set. detect_antigravity runs both without the core lock and takes it afterwards to
 * update the shared tool state and collect the model options.
 */
#include "core/agents/antigravity/detection.h"

#include "base/files.h"
#include "core/agent_files/agent_app.h"
#include "core/agent_files/antigravity/conversations.h"
#include "core/agent_files/antigravity/plugin_folder.h"
#include "core/agents/antigravity/cli/catalog.h"
#include "core/agents/antigravity/cli/models.h"
#include "core/agents/antigravity/editor/account.h"
#include "core/agents/antigravity/editor/bridge.h"
#include "core/agents/antigravity/runtime.h"
#include "core/agents/antigravity/state.h"
#include "core/agents/offered_choices.h"
#include "core/agents/programs.h"
#include "core/agents/runtime.h"
#include "core/state/display_paths.h"
#include "platform/installed_applications.h"

namespace pelko::antigravity {
namespace {

constexpr int64_t counted_conversations = 80;
/// The editor's program, as its packages for this system name it.
constexpr std::string_view editor_program = "antigravity";

// A list that can't be read counts as none working. One running conversation gives "Connected. 1
// conversation working now", three give "3 conversations"; at most counted_conversations are asked
// for.
std::string connected_hint(const Path& gemini_home) {
    using antigravity_files::Conversation;
    const auto listed =
        antigravity_files::read_antigravity_conversations(gemini_home, counted_conversations);
    const auto working = listed ? std::ranges::count_if(*listed, &Conversation::running) : 0;
    if (working == 0) return "Connected. No conversation working now";
    return fmt::format("Connected. {} conversation{} working now", working,
                       working == 1 ? "" : "s");
}

// Changes the editor's record in place, so a Missing tool leaves it as it was. With any other
// status the agent counts as found, since a program exists. A tool that isn't ready replaces the
// hint only while the plugin isn't connected, so a connected editor keeps its own.
void add_tool_status(DetectedAgent& agent, AgyProbeStatus status) {
    if (status == AgyProbeStatus::Missing) return;
    agent.found = true;
    // The note describes the plugin folder, which doesn't matter where the plugin can't be
    // connected.
    if (!agent.can_connect) agent.connect_note.clear();
    if (status == AgyProbeStatus::Ready) {
        // Here connected still tells of the plugin alone. The assignment below makes it true for
        // the CLI too, so the hint must be chosen first.
        agent.hint =
            agent.connected ? "CLI ready. Desktop plugin connected." : "CLI ready for new chats.";
        agent.signed_in = agent.connected = true;
    } else if (!agent.connected) {
        agent.hint = probe_advice(status);
        if (status == AgyProbeStatus::SignedOut) agent.signed_in = false;
    }
}

AgentOptions options_with_tool(Core& core, const CoreState& state) {
    const auto& of_session = state.antigravity->cli.options;
    std::optional<AgentOptions> of_editor;
    // The editor's choices join in only while its bridge is connected.
    if (antigravity_bridge_connected(state))
        of_editor = agents::agy_model_choices(core.agents->options);
    return merge_cli_options(of_session ? *of_session : parse_acp_config_options(nullptr),
                             known_cli_models(state), std::move(of_editor));
}

}  // namespace

std::optional<Path> antigravity_app_path(const CoreConfig& config) {
    const Path application = config.applications / "Antigravity.app";
    return files::is_folder(application) ? paths::real_path(application) : std::nullopt;
}

std::optional<std::string> antigravity_editor_target(const CoreConfig& config) {
    if (const auto bundle = antigravity_app_path(config)) return bundle->native();
    // Where a package or an archive of the editor puts it: its entry among the desktop's
    // applications, and its program on the PATH.
    if (const auto entry = platform::application_entry(config.data_folders, editor_program))
        return agent_files::application_target(entry->native());
    // The shell's PATH goes in front of the process's own: "/opt/a" and "/usr/bin" give
    // "/opt/a:/usr/bin".
    const std::string search_path =
        fmt::format("{}:{}", config.shell_path.value_or(""), config.process_path.value_or(""));
    const auto copies = agents::program_copies(editor_program, search_path);
    if (copies.empty()) return std::nullopt;
    return agent_files::application_target(copies.front().native());
}

bool is_editor_installed(const CoreConfig& config) {
    return antigravity_editor_target(config).has_value();
}

DetectedAgent antigravity_detected_agent(const CoreConfig& config) {
    // This folder is taken as the sign that the editor has been opened. It is enough for found
    // even where no installation turns up, and it is what can_connect requires.
    const bool was_opened = files::is_folder(config.gemini_home / "antigravity");
    DetectedAgent agent{.agent = AgentKey::Antigravity,
                        .name = "Antigravity",
                        .found = !config.agents && !config.agy_cli_only &&
                                 (was_opened || is_editor_installed(config)),
                        .connect_note = fmt::format(
                            "Connect adds Pelko's own small plugin folder in {} and changes "
                            "nothing else; Disconnect removes exactly that folder.",
                            hook_settings_location(config, AgentKind::Antigravity))};
    if (!agent.found) {
        agent.hint = config.agents ? "Install the Antigravity CLI with 'pelko --host-cli setup'."
                                   : "Not found on this computer";
        return agent;
    }
    agent.can_connect = was_opened;
    agent.connected =
        antigravity_files::antigravity_bridge_installed(config.gemini_home, config.data_home);
    if (!was_opened) {
        agent.hint = "Found. Open Antigravity once, then connect it here";
    } else {
        agent.hint =
            agent.connected ? connected_hint(config.gemini_home) : "Installed, not connected yet";
    }
    return agent;
}

DetectedAgent detect_antigravity(Core& core) {
    auto agent = run_blocking([&] { return antigravity_detected_agent(core.config); });
    const auto tool = find_agy_tool(core);
    const auto status = tool ? core.antigravity->probe.status(*tool) : AgyProbeStatus::Missing;
    add_tool_status(agent, status);

    auto state = core.lock();
    forget_unusable_tool(state, status);
    if (status == AgyProbeStatus::Ready) {
        refresh_agy_cli_models(core, state, *tool);
        agent.options = options_with_tool(core, state);
    } else if (agent.connected) {
        // Without a ready tool, connected can only mean the plugin, so the editor's models are
        // offered alone.
        agent.options = agents::agy_model_choices(core.agents->options);
    }
    // The lock must be released first, because refresh_agy_models_if_stale takes it again.
    state.unlock();
    if (agent.connected) refresh_agy_models_if_stale(core);
    return agent;
}

}  // namespace pelko::antigravity
