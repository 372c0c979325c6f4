/*
 * Finds the newest `claude` that runs, and keeps each file's version so that a program is run
 * again only once its file has changed. `search_gate` is held for a whole search and `mutex` only
 * around the cache itself; where both are needed, the gate comes first. A version run that is too
 * slow for a search goes on in a background task, which then drops the chosen answer so that the
 * next search can count that program in. The commands for running the program are built here too.
 */
#include "core/agents/claude/program.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/claude/runtime.h"
#include "core/agents/programs.h"
#include "core/readings/worker.h"
#include "core/state/search_path.h"

namespace pelko::claude {
namespace {

// Caps the age of the answer that there is no program, so that one installed since is found soon,
// even with a long `claude_bin_cache_ttl`.
constexpr Duration not_found_max_age = 10s;
/// The first run of a new copy may be held up by the system's checks of it.
constexpr Duration slow_probe_time = 15s;

struct Candidate {
    Version version;
    Path program;
};

// Tells a program that was too slow from one that failed or named no version: only the former is
// worth a longer run.
bool timed_out(const Result<Version>& probed) {
    return !probed && probed.error().code == ETIMEDOUT;
}

/// A probe that fails in time is tried once more.
Result<Version> probe_claude_version(const Path& program, std::string_view search_path,
                                     Duration limit) {
    const auto probe = [&]() -> Result<Version> {
        // `TRY` hands the error on with its code, by which `timed_out` knows it. Of the output
        // only the first word counts: "1.2.3 (abc)" gives 1.2.3.
        const auto output = TRY(agents::version_output(program, search_path, limit));
        const auto words = text::words(output);
        if (auto version = words.empty() ? std::nullopt : parse_version(words.front()))
            return *version;
        return fail("no version");
    };
    auto version = probe();
    // A run that timed out is not repeated here, as that would double the caller's wait.
    return version || timed_out(version) ? version : probe();
}

void probe_slowly(Core& core, const ProgramCache::File& file, std::string_view search_path) {
    const auto limit = std::max(slow_probe_time, core.config.claude_bin_probe_time);
    const auto version = probe_claude_version(file.first, search_path, limit);

    auto& cache = core.claude->programs;
    // The search that started this must have stored its answer before that is dropped.
    const auto permit = cache.search_gate.acquire();
    std::lock_guard lock(cache.mutex);
    // Erased whatever the outcome, so that a later search may start another slow run of this file.
    cache.slow_probes.erase(file);
    if (version) cache.versions[file] = *version;
    // After another timeout the chosen answer stays until it is too old; dropping it would have
    // the next search wait for the same slow program at once.
    if (!timed_out(version)) cache.chosen.reset();
}

std::optional<Version> claude_binary_version(Core& core, const Path& program,
                                             std::string_view search_path) {
    const auto status = run_blocking([&] { return files::status(program); });
    // With the modification time in the key, an updated program misses the cache and is run anew.
    const ProgramCache::File file{program, status ? std::optional(status->modified) : std::nullopt};
    auto& cache = core.claude->programs;
    // The lock lasts for this `if` alone, so the mutex is free while the program runs.
    if (std::lock_guard lock(cache.mutex); const auto* known = lookup(cache.versions, file))
        return *known;

    const auto version =
        probe_claude_version(program, search_path, core.config.claude_bin_probe_time);
    std::lock_guard lock(cache.mutex);
    if (version) return cache.versions[file] = *version;
    // `insert` succeeds only for the first caller, so a file has one slow run at a time. The task
    // gets its own copy of the search path, since the view may not outlive this call.
    if (timed_out(version) && cache.slow_probes.insert(file).second) {
        core.tasks.spawn("claude version", [&core, file, path = std::string(search_path)] {
            probe_slowly(core, file, path);
        });
    }
    return std::nullopt;
}

/// The desktop application names the folder of each copy after its version.
std::vector<Candidate> desktop_candidates(const CoreConfig& config) {
    std::vector<Candidate> candidates;
    for (const Path& folder : config.claude_code_dirs) {
        for (const auto& entry : files::entries(folder)) {
            // These copies are not run: the folder's name gives the version, and a folder with any
            // other name is passed over.
            const auto version = parse_version(entry.name);
            for (const Path& program :
                 {entry.path / "claude.app/Contents/MacOS/claude", entry.path / "claude"}) {
                if (version && files::is_file(program)) candidates.push_back({*version, program});
            }
        }
    }
    return candidates;
}

// Candidates are added in the order desktop application, PATH, usual places, which settles ties:
// with 1.4.0 in the application and on the PATH, and 1.3.9 in a usual place, the one on the PATH
// is taken.
std::optional<Path> newest_program(Core& core, std::string_view search_path) {
    auto candidates = run_blocking([&] { return desktop_candidates(core.config); });
    const auto add_if_it_runs = [&](const Path& program) {
        if (!run_blocking([&] { return files::is_executable(program); })) return false;
        const auto version = claude_binary_version(core, program, search_path);
        if (version) candidates.push_back({*version, program});
        return version.has_value();
    };
    for (const auto folder : text::split(search_path, ":")) {
        // Relative folders are skipped. The first program that tells its version ends the walk,
        // while one that does not run is passed over for the next folder's.
        if (folder.starts_with('/') && add_if_it_runs(Path(folder) / "claude")) break;
    }
    // A usual place may also be on the PATH; what is already a candidate is not added twice.
    for (const Path& program : core.config.claude_bin_candidates) {
        if (!contains(candidates, program, &Candidate::program)) add_if_it_runs(program);
    }
    if (candidates.empty()) return std::nullopt;
    // Of equal versions the later one is taken.
    return std::ranges::max(candidates | std::views::reverse, {}, &Candidate::version).program;
}

}  // namespace

// "1.10.2" becomes {1, 10, 2}, which is newer than {1, 9, 3}, though as text it would sort first.
// "1.2-beta" fails at its second piece, and "7" for having only one.
std::optional<Version> parse_version(std::string_view text) {
    Version version;
    for (const auto piece : text::split(text::trim(text), ".")) {
        const auto number = text::parse_decimal<std::uint64_t>(piece);
        if (!number) return std::nullopt;
        version.push_back(*number);
    }
    return version.size() >= 2 ? std::optional(version) : std::nullopt;
}

std::optional<Version> claude_version_within(Core& core, const Path& program,
                                             std::string_view search_path, Duration limit) {
    const auto status = run_blocking([&] { return files::status(program); });
    // Without a modification time there is no telling whether a known version still holds.
    if (!status) return std::nullopt;
    const ProgramCache::File file{program, status->modified};
    auto& cache = core.claude->programs;
    {
        std::lock_guard lock(cache.mutex);
        if (const auto* known = lookup(cache.versions, file)) return *known;
        // Another run of a program that is already known to be slow would only use up the caller's
        // time.
        if (cache.slow_probes.contains(file)) return std::nullopt;
    }
    // With no time to spend, the caller gets only what the cache knows.
    if (limit <= Duration::zero()) return std::nullopt;

    const auto output = agents::version_output(program, search_path, limit);
    const auto words = output ? text::words(*output) : std::vector<std::string_view>();
    const auto version = words.empty() ? std::nullopt : parse_version(words.front());
    if (!version) return std::nullopt;
    std::lock_guard lock(cache.mutex);
    return cache.versions[file] = *version;
}

std::optional<Path> find_claude_binary(Core& core, std::string_view search_path) {
    // A configured program that is not there means none at all; no search takes its place.
    if (const auto& configured = core.config.claude_bin) {
        return run_blocking([&] { return files::is_file(*configured); }) ? configured
                                                                         : std::nullopt;
    }
    const auto max_age = core.config.claude_bin_cache_ttl;
    // Looked up before the gate, so that a fresh answer need not wait for a search under way.
    if (const auto known = cached_claude_binary(core, search_path, max_age)) return *known;

    auto& cache = core.claude->programs;
    const auto permit = cache.search_gate.acquire();
    // Another caller may have finished the same search while this one waited at the gate.
    if (const auto known = cached_claude_binary(core, search_path, max_age)) return *known;
    // Runs without the mutex, which it takes itself for each version.
    auto program = newest_program(core, search_path);
    std::lock_guard lock(cache.mutex);
    cache.chosen = {std::string(search_path), program, steady_now()};
    return program;
}

// The outer optional is empty when nothing usable is kept, the inner one when a search found no
// program.
std::optional<std::optional<Path>> cached_claude_binary(Core& core, std::string_view search_path,
                                                        Duration max_age) {
    auto& cache = core.claude->programs;
    std::lock_guard lock(cache.mutex);
    if (!cache.chosen || cache.chosen->search_path != search_path) return std::nullopt;
    // With a `max_age` of 60 seconds, a found program counts for 60 and a missing one for 10.
    if (!cache.chosen->program) max_age = std::min(max_age, not_found_max_age);
    if (steady_now() - cache.chosen->at >= max_age) return std::nullopt;
    return std::make_optional(cache.chosen->program);
}

void on_shell_path_resolved(Core& core) {
    if (core.closing) return;
    // Called for the answer it leaves in the cache, before the change is signalled and the waiting
    // cards are read.
    find_claude_binary(core, agent_search_path(core));
    signal_machine_info_changed(core);
    readings::read_waiting_cards(core, "shell PATH resolved");
}

Command claude_helper_command(const Core& core, const Path& program,
                              const std::optional<Path>& account_folder) {
    auto command = agents::agent_command(program, agent_search_path(core), core.config.claude_env);
    // Set last, so it replaces any value that the command's environment already has. Without an
    // account folder, the variable stays as it was.
    if (account_folder) command.environment["CLAUDE_CONFIG_DIR"] = *account_folder;
    return command;
}

Command claude_query_command(const Core& core, const Path& program,
                             const std::optional<Path>& account_folder) {
    auto command = claude_helper_command(core, program, account_folder);
    command.folder = readings::helper_folder(core.config);
    // The folder must exist by the time the command starts in it.
    run_blocking([&] { (void)files::create_folders(*command.folder); });
    command.environment["DISABLE_AUTOUPDATER"] = "1";
    return command;
}

}  // namespace pelko::claude
