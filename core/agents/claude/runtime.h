#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/channel.h"
#include "core/agents/claude/account_files.h"
#include "core/agents/claude/accounts.h"
#include "core/agents/claude/configuration.h"
#include "core/agents/claude/program.h"
#include "core/records/usage.h"
#include "core/store/ids.h"

namespace pelko::claude {

/// What is known of one account. None of it is saved.
struct AccountState {
    SignInState sign_in = SignInState::Unknown;
    std::optional<Instant> checked_at;
    /// The run that told `sign_in`. What an earlier run tells afterwards is out of date.
    std::uint64_t last_applied_run = 0;
    std::optional<Timestamp> out_of_usage_since;

    /// What its sessions have told of its limits.
    std::vector<UsageWindow> observed_windows;
    /// Runs up to this one began before the latest sign-in, and may have been somebody else's.
    std::uint64_t last_run_before_sign_in = 0;
    /// The newest run that found it signed out. Usage that an earlier run told may be that of an
    /// account that has been left since, and perhaps signed in to again as another.
    std::uint64_t last_signed_out_run = 0;
};

/// The latest `claude auth login`.
struct SignIn {
    std::string account_id;
    SignInAttempt attempt = SignInAttempt::Idle;
    /// Changes when one starts or is stopped. Its task has a say only while it has not.
    std::uint64_t number = 0;
    bool process_is_running = false;
    /// Where to sign in where no browser opened, once Claude has said it.
    std::optional<std::string> address;
    Task task;
};

struct ClaudeAuthState {
    /// Held while the list of accounts is edited and saved, or a sign-in started.
    Semaphore edit_gate;
    std::atomic<std::uint64_t> run_counter = 0;

    /// For the rest. Held only for a moment, so it may be taken under the core lock.
    std::mutex mutex;
    std::vector<Account> accounts;
    /// Has an entry for the terminal's account and for each of the others, and none besides.
    ById<AccountState> states{{std::string(terminal_account_id), {}}};
    SignIn sign_in;
};

struct ProgramCache {
    /// A program, for as long as its file does not change.
    using File = std::pair<Path, std::optional<Timestamp>>;

    struct Chosen {
        std::string search_path;
        std::optional<Path> program;
        Instant at;
    };

    /// Held for a whole search, so that only one runs.
    Semaphore search_gate;

    std::mutex mutex;
    std::optional<Chosen> chosen;
    std::map<File, Version> versions;
    std::set<File> slow_probes;
};

struct ModelCache {
    /// Held while files are read, so only on a worker.
    std::mutex mutex;
    std::optional<ClaudeProbeKey> key;
    std::optional<AgentOptions> options;
    std::optional<Instant> next_probe;
    bool is_probing = false;
};

struct Runtime {
    ClaudeAuthState auth;
    ProgramCache programs;
    ModelCache models;
};

}  // namespace pelko::claude
