/*
 * Works out the list of folders in which agents' programs are looked for. It starts from the
 * configured list or a guess, and `probe` replaces the guess with what the user's login shell
 * reports. `expect_probe` has to come before callers of `once_settled`, which wait only while a
 * probe is pending. The path and the pending flag are shared between threads under `mutex_`.
 */
#include "core/state/search_path.h"

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utility.h"

namespace pelko::inline state {
namespace {

constexpr Duration longest_wait = 3s;
// Checked before a piece is added, so the output can pass the limit by one piece.
constexpr size_t probe_output_limit = 1 << 20;

// The markers are put together by printf, so that a shell which echoes its command shows none.
constexpr std::string_view start_marker = "__PELKO_SHELL_PATH_START__";
constexpr std::string_view end_marker = "__PELKO_SHELL_PATH_END__";
constexpr auto posix_probe =
    R"(printf '__PELKO_SHELL_%s__%s__PELKO_SHELL_%s__\n' 'PATH_START' "$PATH" 'PATH_END')";
// In fish `PATH` is a list, so its folders are joined with colons here; `--` keeps a folder from
// being read as an option.
constexpr auto fish_probe = R"(printf '__PELKO_SHELL_%s__' 'PATH_START'; string join : -- $PATH; )"
                            R"(printf '__PELKO_SHELL_%s__\n' 'PATH_END')";

std::optional<std::string_view> between_markers(std::string_view output) {
    // The end marker is looked for only behind the start marker, so whatever start-up files print
    // before it is skipped.
    const auto start = text::split_first(output, start_marker);
    const auto end = start ? text::split_first(start->after, end_marker) : std::nullopt;
    return end ? std::optional(end->before) : std::nullopt;
}

/// Stops at the end marker: what a start-up file left running may hold the pipe open for ever.
std::optional<std::string> read_marked_path(Stream& shell_output) {
    std::string output;
    // Searches the whole output after each read, so a marker split between two pieces is still
    // found.
    while (!between_markers(output)) {
        const auto piece = shell_output.read_some();
        if (!piece || piece->empty() || output.size() >= probe_output_limit) return std::nullopt;
        output += *piece;
    }
    const auto path = text::trim(*between_markers(output), U"\r\n");
    // A list with a line break or a null character inside is refused, as is an empty one.
    if (path.empty() || path.contains('\n') || path.contains('\0')) return std::nullopt;
    return text::lossy_utf8(path);
}

}  // namespace

std::string merge_path_lists(std::string_view first, std::string_view second) {
    std::vector<std::string_view> folders;
    for (const auto list : {first, second}) {
        for (const auto folder : text::split(list, ":")) {
            // Keeps the first of equal folders and drops empty and relative ones: `/a:/b` and
            // `/b::bin:/c` give `/a:/b:/c`.
            if (folder.starts_with('/') && !contains(folders, folder)) folders.push_back(folder);
        }
    }
    return text::join(folders, ":");
}

std::string shell_path_candidates(std::string_view path, const std::optional<Path>& home) {
    std::vector<Path> usual{"/opt/homebrew/bin", "/usr/local/bin"};
    for (const char* tool : {".local", ".npm-global", ".volta", ".bun", ".cargo"}) {
        if (home) usual.push_back(*home / tool / "bin");
    }
    std::vector<std::string> present;
    for (const Path& folder : usual) {
        // Only folders that exist are added, and behind those of `path`, so they do not take
        // precedence over them.
        if (files::is_folder(folder)) present.push_back(text::lossy_utf8(folder.native()));
    }
    return merge_path_lists(path, text::join(present, ":"));
}

std::optional<std::string> probe_login_shell_path(const Path& shell, Duration limit) {
    auto child = Child::spawn({
        .program = shell,
        .arguments = {"-ilc", shell.filename() == "fish" ? fish_probe : posix_probe},
        .environment = {{"PELKO_INTERNAL", "1"}},
        .output = Stdio::Pipe,
        // An interactive shell that finds a terminal takes it over, and one in the background of
        // it is stopped when it does: it must have none.
        .grouping = Grouping::OwnSession,
    });
    if (!child) return std::nullopt;
    // Runs on each return below, since the shell may still be running after its end marker was
    // read or the time ran out.
    const Finally end_what_it_started([&] { child->send_signal(SIGKILL); });
    // Running out of time empties the outer optional and a failed read the inner one; both come
    // out as nothing.
    return with_timeout(limit, [&] { return read_marked_path(child->output); })
        .value_or(std::nullopt);
}

SearchPath::SearchPath(const CoreConfig& config)
    : config_(config),
      path_(config.shell_path
                ? merge_path_lists(*config.shell_path)
                : shell_path_candidates(config.process_path.value_or(""), config.user_home)) {}

bool SearchPath::expect_probe() {
    std::lock_guard lock(mutex_);
    // With a configured path there is nothing to ask a shell for, so no one is made to wait.
    return pending_ = !config_.shell_path;
}

bool SearchPath::probe(std::span<const Duration> limits) {
    for (const Duration limit : limits) {
        // The shell runs without the lock, so `now` can answer meanwhile.
        const auto found = probe_login_shell_path(config_.shell, limit);
        std::lock_guard lock(mutex_);
        // The shell's folders come first, then those of the process; the guessed ones are not
        // carried over.
        if (found) path_ = merge_path_lists(*found, config_.process_path.value_or(""));
        // Cleared after the first try even when that failed, so waiters go on with the path known
        // so far. A later try with another limit can still replace it for later callers.
        pending_ = false;
        settled_.notify_all();
        if (found) return true;
    }
    return false;
}

std::string SearchPath::now() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::string SearchPath::once_settled() {
    // When the wait runs out its result is dropped, and the caller gets the path known by then.
    with_timeout(longest_wait, [&] {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [&] { return !pending_; });
    });
    // The lambda's lock is released by now, which matters because `now` takes the same mutex.
    return now();
}

bool SearchPath::is_pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::string agent_search_path(const Core& core) {
    return core.search_path->now();
}

// May block for up to `longest_wait` while a probe is pending, unlike `agent_search_path`, which
// does not wait for it.
std::string agent_child_path(Core& core) {
    return core.search_path->once_settled();
}

bool shell_path_pending(const Core& core) {
    return core.search_path->is_pending();
}

}  // namespace pelko::inline state
