/*
 * Builds a DetectedAgent for each agent that the configuration serves, from files on disk, the
 * program found and what is known of the sign-in. For Claude and Codex the order of the steps
 * matters, since later ones read earlier fields: found and can_connect, the hint, the sign-in,
 * then the host's judgement, which may replace them, and last the options. The finished list is
 * swapped with the one kept in core.setup, and a difference is signalled.
 */
#include "core/setup/detection.h"

#include "base/files.h"
#include "core/agent_files/claude/running_sessions.h"
#include "core/agent_files/codex/hook_installation.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agent_files/codex/threads.h"
#include "core/agent_files/hooks/claude_hooks.h"
#include "core/agents/antigravity/detection.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/choices.h"
#include "core/agents/claude/models.h"
#include "core/agents/claude/program.h"
#include "core/agents/codex/account.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/threads.h"
#include "core/agents/offered_choices.h"
#include "core/agents/runtime.h"
#include "core/setup/connect.h"
#include "core/setup/runtime.h"
#include "core/state/display_paths.h"
#include "core/state/search_path.h"

namespace pelko::setup {
namespace {

// Bounds how many threads have their rollouts read, and so the number of running sessions that the
// hint can name for Codex.
constexpr size_t recent_codex_threads = 20;

// The first test that holds decides, so found, can_connect and connected must be set before the
// call. Running sessions come before the connection: 1 gives "1 session running now" and 2 gives
// "2 sessions running now", connected or not.
std::string status_hint(const DetectedAgent& agent, size_t running) {
    if (!agent.found) return "Not found on this computer";
    if (!agent.can_connect) return "Found, but not its command-line tool, which Pelko needs";
    if (running > 0)
        return fmt::format("{} {} running now", running, running == 1 ? "session" : "sessions");
    return agent.connected ? "Connected. Nothing running right now" : "Installed, nothing running";
}

/// A headless host runs its agents itself, so what counts there is the program and not the hooks.
void judge_as_host(DetectedAgent& agent, const std::optional<Path>& program) {
    agent.found = agent.can_connect = program && files::is_executable(*program);
    // An empty signed_in differs from false, so a host whose sign-in is not known yet counts as
    // connected; only a definite no prevents it.
    agent.connected = agent.found && agent.signed_in != false;
    if (!agent.found)
        agent.hint = "The configured tool is missing. Run 'pelko --host-cli setup' on the host.";
}

/// One account that is signed in will do.
std::optional<bool> claude_signed_in(Core& core) {
    using claude::SignInState;
    for (const auto& account : claude::list_claude_accounts(core)) {
        if (claude::checked_sign_in(core, account.id) == SignInState::Yes) return true;
    }
    // Reached when no listed account is known to be signed in. From here the terminal's account
    // alone decides between true, false and no answer.
    const auto terminal = claude::claude_account_signed_in(core, claude::terminal_account_id);
    // Kept apart from false, which judge_as_host would take as not connected.
    if (terminal == SignInState::Unknown) return std::nullopt;
    return terminal == SignInState::Yes;
}

DetectedAgent detect_claude(Core& core, const std::optional<Path>& program) {
    const CoreConfig& config = core.config;
    DetectedAgent agent{
        .agent = AgentKey::Claude,
        .name = std::string(agent_name(AgentKind::Claude)),
        .connected = hook_files::agent_hooks_present(config.claude_settings, hook_program(config)),
        .connect_note =
            fmt::format("Connect adds Pelko's hooks to {} next to yours, after saving a backup; "
                        "Disconnect takes them out again.",
                        tilde_path(config.claude_settings))};
    // The home folder is enough even without a program, as connecting needs only the settings
    // file. The two fields are equal here, so the hint about a missing command-line tool never
    // comes up for Claude.
    agent.found = agent.can_connect = program || files::is_folder(config.claude_home);
    agent.hint = status_hint(agent, claude_files::read_sessions_file(config.claude_home).size());
    if (agent.found) agent.signed_in = claude_signed_in(core);
    // Must follow the sign-in and the hint, because it reads the one and may replace the other.
    if (config.agents) judge_as_host(agent, program);

    if (agent.found && agent.connected) {
        // While there are no model choices to give, the options for the configured permission mode
        // stand in.
        agent.options = claude::claude_model_choices(core).value_or(
            claude::claude_agent_options(config.permission_mode));
        // When called, the callback runs the whole detection again, and announce_if_changed then
        // tells the windows of new options. It holds core by reference, so core must still be
        // alive by then.
        claude::probe_claude_models_if_due(core, [&core] { detect_agent_statuses(core); });
    }
    return agent;
}

size_t running_codex_turns(const Path& codex_home) {
    using namespace codex_files;
    std::vector<Path> rollouts;
    // The paths can be moved out because the list of threads lives only for this loop.
    for (auto& thread : read_codex_threads(codex_home, recent_codex_threads, ThreadList::Live))
        rollouts.push_back(std::move(thread.rollout_path));
    return std::ranges::count_if(codex::codex_turn_statuses(rollouts), &TurnStatus::is_running);
}

// Any one of these makes Codex found, but can_connect takes the program itself. With the desktop
// app alone, the hint therefore says that the command-line tool is missing.
bool has_codex_desktop(const CoreConfig& config) {
    return files::is_folder(config.codex_home) ||
           files::is_file(config.applications /
                          "ChatGPT.app/Contents/Resources/codex-cli/bin/codex") ||
           files::is_folder(config.applications / "Codex.app");
}

DetectedAgent detect_codex(Core& core) {
    const CoreConfig& config = core.config;
    auto program = codex::find_codex_binary(core, agent_search_path(core));
    // A configured program is named whether or not it is there; one that is not is none.
    if (program && !files::is_executable(*program)) program.reset();
    DetectedAgent agent{
        .agent = AgentKey::Codex,
        .name = std::string(agent_name(AgentKind::Codex)),
        .found = program || has_codex_desktop(config),
        // Entries that an older Pelko wrote for such a path lead nowhere.
        .connected = codex_files::codex_hooks_connected(config.codex_home) &&
                     hook_files::check_hook_program(hook_program(config)),
        .can_connect = program.has_value(),
        .connect_note = fmt::format(
            "Connect adds Pelko's hooks to {} and trusts them in config.toml, after saving a "
            "backup of both; Disconnect puts them back as they were.",
            tilde_path(config.codex_home / "hooks.json"))};
    // Without a program the rollouts are not read: status_hint then answers before it looks at the
    // number.
    agent.hint = status_hint(agent, program ? running_codex_turns(config.codex_home) : 0);
    if (program) {
        // Taken before the check is asked for, so what that check learns shows in a later
        // detection at the earliest.
        agent.signed_in = codex::codex_signed_in(core);
        codex::check_codex_sign_in_if_due(core);
    }
    if (config.agents) judge_as_host(agent, program);

    if (agent.found && agent.connected) {
        // The options too are taken before the refresh, so a newly fetched list appears from the
        // next detection on.
        agent.options = agents::codex_model_choices(core.agents->options);
        codex::refresh_codex_models_if_stale(core, agents::Refresh::IfStale);
    }
    return agent;
}

void announce_if_changed(Core& core, const std::vector<DetectedAgent>& detected) {
    std::unique_lock lock(core.setup->mutex);
    // Storing the new list and taking the old one is a single step under the mutex, so detections
    // running at the same time each compare with the list stored just before theirs.
    const auto last = std::exchange(core.setup->last_detected, detected);
    // The signal is sent without this mutex held.
    lock.unlock();
    // The first detection has nothing to compare with and signals nothing.
    if (last && *last != detected) signal_machine_info_changed(core);
}

}  // namespace

std::vector<DetectedAgent> detect_agent_statuses(Core& core) {
    std::vector<DetectedAgent> detected;
    // An agent that is not served is left out of the list, not shown as missing.
    if (core.config.serves(AgentKind::Claude)) {
        const auto program = claude::find_claude_binary(core, agent_search_path(core));
        detected.push_back(run_blocking([&] { return detect_claude(core, program); }));
    }
    if (core.config.serves(AgentKind::Codex)) {
        detected.push_back(run_blocking([&] { return detect_codex(core); }));
    }
    if (core.config.serves(AgentKind::Antigravity))
        detected.push_back(antigravity::detect_antigravity(core));
    announce_if_changed(core, detected);
    return detected;
}

}  // namespace pelko::setup
