#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/paths.h"
#include "base/time.h"
#include "core/records/agent.h"

namespace pelko::inline state {

/// Where everything lives and how the core behaves. It does not change once the core runs.
struct CoreConfig {
    Path user_home;
    Path data_home;
    Path login_dir;
    Path hook_bin;
    Path applications = "/Applications";
    /// Where the desktop keeps what installed programs share, their application entries among it.
    std::vector<Path> data_folders;

    Path claude_home;
    Path claude_settings;
    Path claude_json;
    std::optional<Path> claude_bin;
    /// Where the Claude desktop application keeps its own copies of Claude Code.
    std::vector<Path> claude_code_dirs;
    /// Fixed places to try for Claude Code; none when its home or its program is set.
    std::vector<Path> claude_bin_candidates;
    /// For chats that have no model, and no permission mode, of their own.
    std::optional<std::string> model;
    std::string permission_mode = "default";

    Path codex_home;
    std::optional<Path> codex_bin;
    /// Appended to the app-server's command line.
    std::vector<std::string> codex_args;
    /// How long the cards of some Codex hook events last, in place of `card_ttl`.
    std::chrono::seconds codex_hold = 90s;
    bool codex_frontmost = true;

    Path gemini_home;
    std::optional<Path> agy_bin;
    /// Antigravity is reached through its command-line tool alone, not through its editor.
    bool agy_cli_only = false;

    /// Whether the helper model reads finished turns.
    bool helper = true;
    /// How long a card made from a hook event lasts. It may be negative.
    std::chrono::seconds card_ttl = 1h;

    /// The agents' PATH, in place of the login shell's. Set but empty, it gives them an empty PATH.
    std::optional<std::string> shell_path;
    /// The login shell, and the PATH that Pelko itself was started with.
    Path shell = "/bin/sh";
    std::optional<std::string> process_path;
    /// When set, the whole environment of that agent's processes.
    std::optional<Environment> claude_env;
    std::optional<Environment> codex_env;

    /// The agents that a headless host serves; all of them when unset.
    std::optional<std::vector<AgentKind>> agents;
    /// A headless host's folder for new chats.
    std::optional<Path> project;
    /// Whether chats that Pelko did not start are followed too.
    bool watch = true;

    Duration undo_window = 5s;
    Duration persist_debounce = 1s;
    Duration tick_interval = 1s;     ///< Between looks at the routines.
    Duration refresh_interval = 3s;  ///< Between sweeps of the sessions.
    Duration launch_window = 90s;    ///< How long after launch the agents may take to show up.
    Duration claude_sign_in_wait = 120s;
    Duration claude_session_wait = 30s;
    /// For Claude Code to write down what it said before it asked for permission.
    Duration claude_transcript_wait = 2s;
    Duration claude_usage_cooldown = 1h;
    Duration claude_bin_probe_time = 2s;
    Duration claude_bin_cache_ttl = 60s;
    Duration codex_connection_wait = 30s;
    /// How long a run of `codex queue` may take to hand on a message: the chat's later messages
    /// wait for it.
    Duration codex_queue_wait = 10s;
    /// For the app-servers that Pelko ends as it closes, past the grace that each has to end.
    Duration codex_end_wait = 5s;
    Duration session_scan_max_age = 1h;
    Duration model_catalog_max_age = 5min;
    /// The pauses before a failed reading is tried again.
    std::vector<Duration> reread_delays = {15s, 60s, 300s};
    /// The memory, in bytes, that the start may take for what the state file holds; where unset,
    /// all that the process may take (`platform::memory_to_take`).
    std::optional<uint64_t> start_memory;

    bool serves(AgentKind agent) const;
    /// Whether the agent's own files and processes are searched for chats.
    bool watches(AgentKind agent) const { return watch && serves(agent); }

    /// A headless host has no editor.
    bool follows_antigravity_editor() const { return watch && !agents && !agy_cli_only; }

    Path socket_path() const { return data_home / "pelko.sock"; }
    Path settings_file() const { return data_home / "settings.json"; }
    Path state_file() const { return data_home / "state.json"; }
    /// What events brought since the state file was last written.
    Path state_journal_file() const { return data_home / "state.journal"; }
    Path routines_file() const { return data_home / "routines.json"; }
    Path helper_file() const { return data_home / "helper.json"; }
    Path codex_threads_file() const { return data_home / "codex-threads.json"; }
};

/// Reads the PELKO_ variables. A value that makes no sense leaves its member at the default. Where
/// HOME is not set, the home is the one that the user database gives. An empty or relative HOME,
/// or a relative PELKO_HOME, is refused: Pelko would keep its data and edit the agents' settings
/// below whatever folder it was started in.
Result<CoreConfig> core_config_from_env(const Environment& environment = current_environment());

}  // namespace pelko::inline state
