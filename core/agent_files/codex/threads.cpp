/*
 * Answers questions about Codex threads from the SQLite database in the Codex home, and turns to
 * the session index and rollout files when the database cannot be opened or queried. On the
 * database path, one query shape feeds rows into `CodexThread` values. On the file path, a map
 * keyed by thread id is filled from the index, then given rollout paths folder by folder, and only
 * then sorted and read. Success with no rows is an answer for the lists, not a reason to fall
 * back. Nothing is cached: each call opens the database anew.
 */
#include "core/agent_files/codex/threads.h"

#include <map>

#include "base/files.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_files.h"
#include "core/agent_files/codex/rollout_records.h"
#include "core/messages/chat_title.h"

namespace pelko::codex_files {

namespace {

// How long SQLite waits for a lock before a query fails. The failure then sends the caller to the
// files, so a longer wait delays that fallback.
constexpr auto database_busy_timeout = 150ms;
constexpr size_t title_limit_chars = 90;
constexpr size_t preview_limit_chars = 300;

// A missing database is an ordinary failure here, which the callers take as the cue to read files
// instead.
Result<sqlite::Database> open_database(const Path& codex_home) {
    const Path path = codex_home / "state_5.sqlite";
    if (!files::is_file(path)) return fail("Codex has no thread database");
    return sqlite::Database::open(path, database_busy_timeout);
}

/// `tail` narrows or orders the rows, and has the one parameter.
std::string threads_query(ThreadList list, std::string_view tail) {
    // The parentheses around the first `{}` matter because the archive filter contains an `or`,
    // which binds more loosely than the `and` after it. `nullif` makes a blank name or title count
    // as missing, so the next candidate is tried. A user's thread with none of the three is
    // dropped, since neither '' nor null passes `<> ''`, while a sub-agent's row passes without a
    // title.
    constexpr std::string_view query = R"(
        select id, rollout_path, thread_source, coalesce(updated_at_ms, updated_at * 1000) as ms,
               cwd, trim(name),
               coalesce(nullif(trim(name), ''), nullif(trim(title), ''), trim(first_user_message))
                   as display_title,
               originator, source, first_user_message
        from threads
        where ({}) and (thread_source = 'subagent' or display_title <> '') {})";
    // A null `thread_source` counts as the user's. A row whose source is neither 'user' nor
    // 'subagent' matches neither list.
    return fmt::format(query,
                       list == ThreadList::Live
                           ? "archived = 0 and coalesce(thread_source, 'user') = 'user'"
                           : "(archived = 1 and coalesce(thread_source, 'user') = 'user') "
                             "or thread_source = 'subagent'",
                       tail);
}

CodexThread thread_from_row(const sqlite::Row& row) {
    // These are positions in the select list of `threads_query`, so both must change together and
    // in the same order.
    enum Column { Id, Rollout, ThreadSource, Ms, Cwd, Name, Title, Originator, Source, First };
    const auto text_in = [&](Column column) {
        return text::lossy_utf8(row.text(column).value_or(""));
    };
    Path rollout = row.text(Rollout).value_or("");
    // The database may still name the plain file after it was compressed: when "a.jsonl" is gone
    // and "a.jsonl.zst" exists, the latter is taken. When neither exists, the recorded path stays.
    if (const Path compressed = rollout.native() + ".zst";
        !files::exists(rollout) && files::exists(compressed)) {
        rollout = compressed;
    }
    // A given name is only shortened, while a title that fell back to `title` or the first message
    // goes through `new_chat_title`.
    const auto given_name = text_in(Name);
    return {
        .id = text_in(Id),
        .title = given_name.empty() ? messages::new_chat_title(text_in(Title))
                                    : messages::shorten_one_line(given_name, title_limit_chars),
        .cwd = text_in(Cwd),
        .updated_at = rfc3339_ms(from_unix_ms(row.integer(Ms).value_or(0))),
        .kind = codex_thread_kind(text_in(Originator), text_in(Source)),
        .rollout_path = std::move(rollout),
        .preview = messages::shorten_one_line(text_in(First), preview_limit_chars),
        .is_subagent = row.text(ThreadSource) == "subagent",
    };
}

// Binds `parameter` as the `?1` that `tail` must contain. A failure to open or to query is passed
// on, and rows gathered before it are discarded.
Result<std::vector<CodexThread>> threads_from_database(const Path& codex_home, ThreadList list,
                                                       std::string_view tail,
                                                       sqlite::Parameter parameter) {
    const auto database = TRY(open_database(codex_home));
    std::vector<CodexThread> threads;
    TRY(database.query(threads_query(list, tail), {parameter},
                       [&](const sqlite::Row& row) { threads.push_back(thread_from_row(row)); }));
    return threads;
}

/// A line of `session_index.jsonl`, and the rollout that was found for it.
struct IndexedThread {
    std::string id;
    std::string name;
    std::string updated_at;
    std::optional<Path> rollout;
    bool is_archived = false;
};

using SessionIndex = std::map<std::string, IndexedThread, std::less<>>;

// A missing index reads as empty, and lines without an id are skipped. A later line for the same
// id replaces the earlier one, so the last name wins. The assignment also clears `rollout`, which
// is why this has to run before `attach_rollouts`.
SessionIndex read_session_index(const Path& codex_home) {
    SessionIndex index;
    json::Parser parser;
    const auto contents = files::read(codex_home / "session_index.jsonl").value_or("");
    for (const auto line : text::lines(contents)) {
        const auto record = parser.parse(line);
        const std::string id(record["id"].string_or());
        if (id.empty()) continue;
        index[id] = {.id = id,
                     .name = std::string(record["thread_name"].string_or()),
                     .updated_at = std::string(record["updated_at"].string_or())};
    }
    return index;
}

/// A stem is normally a time stamp, a dash and the id; in any other, only a known id is found.
std::string_view thread_id_in(std::string_view stem, const SessionIndex& index) {
    // The stamp is 19 characters, so in "2025-01-02T03-04-05-abc" the dash at index 19 is found
    // and "abc" is the id, whether the index knows it or not.
    constexpr size_t stamp_size = std::string_view("2025-01-02T03-04-05").size();
    if (stem.size() > stamp_size && stem[stamp_size] == '-') return stem.substr(stamp_size + 1);
    // Drops one dash-separated part at a time: "x-y-abc" tries "y-abc" and then "abc". The longest
    // known ending wins, which matters because ids can contain dashes themselves.
    while (const auto halves = text::split_first(stem, "-")) {
        stem = halves->after;
        if (index.contains(stem)) return stem;
    }
    return {};
}

// Gives indexed threads their rollout. The first file found for an id is kept, so the order in
// which folders are passed decides between duplicates.
void attach_rollouts(SessionIndex& index, const Path& folder, bool is_archive) {
    for (const auto& entry : files::entries(folder)) {
        const std::string id(thread_id_in(rollout_stem(entry.name).value_or(""), index));
        if (id.empty() || entry.kind != files::Kind::File) continue;
        // Only archived rollouts may add threads that the index lacks, dated by the file's
        // modification time. A live rollout with an unknown id is passed over.
        if (is_archive && !index.contains(id)) {
            const auto status = files::status(entry.path);
            index[id] = {.id = id, .updated_at = status ? rfc3339_ms(status->modified) : ""};
        }
        if (auto* thread = lookup(index, id); thread && !thread->rollout) {
            thread->rollout = entry.path;
            thread->is_archived = is_archive;
        }
    }
}

// Empty when the given lines hold no user message; the caller passes only the part of the rollout
// that it read.
std::string first_user_message(std::span<const std::string_view> lines) {
    for (const auto line : lines) {
        for (auto& item : rollout_read_events(line)) {
            if (item.role == ThreadRole::User) return std::move(item.text);
        }
    }
    return {};
}

// Needs `indexed.rollout` to be set, which `threads_from_files` ensures. Gives nothing for a
// thread that belongs to the other list or to none.
std::optional<CodexThread> thread_from_rollout(const IndexedThread& indexed, ThreadList list) {
    const auto head = read_rollout(*indexed.rollout, longest_rollout_line_bytes).value_or("");
    const auto lines = text::lines(head);
    auto meta = parse_session_meta(lines.empty() ? "" : lines.front());
    // Internal threads that are not a sub-agent's appear in neither list.
    if (meta.is_internal && !meta.is_subagent) return std::nullopt;
    // A sub-agent's thread counts as archive material even when its file is in a live folder: the
    // left side is then true, so it is refused for `Live` and kept for `Archive`.
    if ((meta.is_subagent || indexed.is_archived) != (list == ThreadList::Archive)) {
        return std::nullopt;
    }
    const auto name = text::is_blank(indexed.name) ? first_user_message(lines) : indexed.name;
    // Mirrors the query: a user's thread without a name is left out, a sub-agent's is not.
    if (text::is_blank(name) && !meta.is_subagent) return std::nullopt;
    return CodexThread{
        .id = indexed.id,
        .title = messages::new_chat_title(name),
        .cwd = std::move(meta.cwd),
        .updated_at = indexed.updated_at,
        .kind = meta.kind,
        .rollout_path = *indexed.rollout,
        .preview = messages::shorten_one_line(name, preview_limit_chars),
        .is_subagent = meta.is_subagent,
    };
}

std::vector<CodexThread> threads_from_files(const Path& codex_home, size_t limit, ThreadList list) {
    auto index = read_session_index(codex_home);
    for (const Path& day : scan_rollout_dirs(codex_home)) attach_rollouts(index, day, false);
    // The archive comes last, so a thread with rollouts in both places keeps the live one and is
    // not marked archived.
    if (list == ThreadList::Archive) {
        attach_rollouts(index, archived_rollouts_folder(codex_home), true);
    }

    // The pointers refer into `index`, which must outlive them and keep its elements.
    std::vector<const IndexedThread*> newest_first;
    for (const auto& [id, indexed] : index) {
        if (indexed.rollout) newest_first.push_back(&indexed);
    }
    // The stamps are compared as text, which gives time order as long as they share one format and
    // zone. Empty ones go last, and equal ones stay in id order.
    std::ranges::stable_sort(newest_first, std::greater(), &IndexedThread::updated_at);

    std::vector<CodexThread> threads;
    for (const auto* indexed : newest_first) {
        // Counts the threads kept, not the files tried, so rejected rollouts do not use up the
        // limit and no more files are read than needed.
        if (threads.size() == limit) break;
        if (auto thread = thread_from_rollout(*indexed, list))
            threads.push_back(std::move(*thread));
    }
    return threads;
}

// With no matching row, or with `archived` at 0, the initial `state` is returned unchanged. A
// value that is not a number is a failure, which makes the caller look at the files.
Result<agent_files::ArchiveState> archive_state_from_database(const Path& codex_home,
                                                              std::string_view thread_id) {
    const auto database = TRY(open_database(codex_home));
    Result<agent_files::ArchiveState> state;
    const auto read_row = [&](const sqlite::Row& row) {
        const auto archived = row.integer(0);
        if (!archived) {
            state = fail("`archived` is not a number");
        } else if (*archived != 0) {
            state = {.archived = true, .at = row.integer(1).and_then(exact_unix_seconds)};
        }
    };
    // Older versions of Codex do not record when.
    if (!database.query("select archived, archived_at from threads where id = ?1 limit 1",
                        {thread_id}, read_row)) {
        // The null keeps the two columns that `read_row` expects, so `at` stays unset. If this
        // query fails too, its error is returned.
        TRY(database.query("select archived, null from threads where id = ?1 limit 1", {thread_id},
                           read_row));
    }
    return state;
}

}  // namespace

std::vector<CodexThread> read_codex_threads(const Path& codex_home, size_t limit, ThreadList list) {
    // The cast is why `all_threads` is `INT64_MAX`: a larger limit would turn negative.
    auto threads = threads_from_database(codex_home, list, "order by ms desc limit ?1",
                                         static_cast<int64_t>(limit));
    return threads ? std::move(*threads) : threads_from_files(codex_home, limit, list);
}

std::optional<CodexThread> read_codex_thread(const Path& codex_home, std::string_view thread_id) {
    // The tail continues the where clause, so an archived thread or a sub-agent's is not found
    // even with the right id.
    auto threads = threads_from_database(codex_home, ThreadList::Live, "and id = ?1", thread_id);
    if (!threads) threads = threads_from_files(codex_home, all_threads, ThreadList::Live);
    const auto* thread = find_by(*threads, thread_id, &CodexThread::id);
    return thread ? std::optional(*thread) : std::nullopt;
}

// The database decides if it has the row; a null source there means the user's own, hence not
// hidden. If it has no row or cannot be read, the rollout's meta decides, and without a rollout
// the thread is shown.
bool codex_thread_hidden(const Path& codex_home, std::string_view thread_id,
                         const std::optional<Path>& rollout) {
    std::optional<int64_t> hidden;
    if (const auto database = open_database(codex_home)) {
        std::ignore = database->query(
            "select coalesce(thread_source, 'user') <> 'user' from threads where id = ?1",
            {thread_id}, [&](const sqlite::Row& row) { hidden = row.integer(0); });
    }
    if (hidden) return *hidden != 0;
    return rollout && rollout_session_meta(*rollout).is_internal;
}

agent_files::ArchiveState codex_archive_state(const Path& codex_home, std::string_view thread_id) {
    if (thread_id.empty()) return {};
    if (const auto state = archive_state_from_database(codex_home, thread_id)) return *state;
    // From files alone, a thread is archived when its rollout is in the archive and no live one
    // exists. The time is left unset.
    return {.archived = find_rollout_file(archived_rollouts_folder(codex_home), thread_id) &&
                        !find_live_rollout(codex_home, thread_id)};
}

bool codex_archived_after_input(const Path& codex_home, std::string_view thread_id,
                                const std::optional<Path>& rollout,
                                std::optional<Timestamp> last_activity) {
    const auto state = codex_archive_state(codex_home, thread_id);
    // An archived thread without a known time counts as archived after the input, as there is
    // nothing to compare.
    if (!state.archived || !state.at) return state.archived;
    // The caller's path may be out of date, for example after the file was moved, so it is used
    // only while it names a file.
    const auto file =
        rollout && files::is_file(*rollout) ? rollout : find_rollout(codex_home, thread_id);
    return state.archived_after(
        file.and_then(rollout_last_user_time).value_or(last_activity.value_or(Timestamp())));
}

}  // namespace pelko::codex_files
