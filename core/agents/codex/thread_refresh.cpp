/*
 * Brings the chat records in line with Codex's thread list in alternating steps, so that the disk
 * is read without the core lock. `read_listing` gathers threads, new records and folders;
 * `merge_listing` then applies them under the lock and names the live chats, and `retire_chats`
 * removes or questions the rest. The archive is consulted with the lock released again, and
 * `apply_archive_change` acts on the answers under a new one. Because the state can change between
 * the steps, each locked step looks its records up again instead of keeping pointers.
 */
#include "core/agents/codex/thread_refresh.h"

#include "base/files.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/app_link.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/deck/finished_cards.h"
#include "core/readings/turn_readings.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::codex {

namespace {

constexpr auto refresh_period = 10s;
constexpr auto archive_recheck_period = 60s;
// Counted back from the start of the refresh: a thread updated 1 h 59 min ago is live on that
// ground alone, while one of 2 h 1 min needs another reason.
constexpr auto recent_within = 2h;
constexpr size_t most_threads = 300;

/// True, and the period begins anew, when it has passed.
bool take_turn(std::optional<Instant>& last, Duration period) {
    // An empty `last` is due at once. With a period of 10 s and a turn taken at 100 s, a call at
    // 109 s is refused and one at 110 s goes ahead.
    if (last && steady_now() - *last < period) return false;
    last = steady_now();
    return true;
}

bool runs_outside_pelko(const SessionRecord& record) {
    return record.session.agent == AgentKind::Codex && !record.app_driven;
}

/// The user has a card or a pin for it.
bool is_in_view(const Store& store, std::string_view chat_id) {
    return store.pins.contains(chat_id) || !cards_for_session(store, chat_id).empty();
}

/// Pelko has something of the chat's that Codex's files do not.
bool has_own_content(const CoreState& state, std::string_view chat_id) {
    return state.chats.live_items.contains(chat_id) || state.chats.follow_ups.contains(chat_id);
}

// Any one of four reasons is enough: a running turn, a recent update, a dormant chat that came
// back, or a card or pin. An update time that cannot be parsed only rules out the second.
bool is_live(const CoreState& state, const ListedThread& listed, Timestamp now) {
    const auto updated = parse_rfc3339(listed.thread.updated_at);
    const auto* record = state.store.sessions.find(listed.chat_id);
    // Lets a dormant chat wake although its thread is old, provided that it can be interjected or
    // has live items.
    const bool came_back =
        record && runs_outside_pelko(*record) && record->dormant &&
        (record->interjectable || state.chats.live_items.contains(listed.chat_id));
    return listed.turn.is_running || (updated && *updated >= now - recent_within) || came_back ||
           is_in_view(state.store, listed.chat_id);
}

void take_title(Store& store, const ListedThread& listed) {
    auto* record = store.sessions.find(listed.chat_id);
    // Routine chats keep their own title, and an empty title from Codex does not wipe out a known
    // one.
    if (!record || record->session.agent != AgentKind::Codex || record->session.routine ||
        listed.thread.title.empty() || record->title == listed.thread.title) {
        return;
    }
    record->title = listed.thread.title;
    apply_session_record(store, listed.chat_id);
}

void follow_thread(CoreState& state, SessionRecord& record, const ListedThread& listed,
                   Timestamp now) {
    auto& store = state.store;
    // Set before the early returns below, so a listed live chat wakes even when hooks or a reply
    // keep the rest of its record from being touched.
    record.dormant = false;
    // Hooks know better than files, and a reply on its way is ahead of them.
    if (record.interjectable || store.replies_in_flight.contains(listed.chat_id)) return;
    // An app-server that died has left its turn looking as if it still ran.
    const auto updated = parse_rfc3339(listed.thread.updated_at);
    // Only activity newer than the record's counts. For a closed chat last active at 12:00, a
    // running turn updated at 12:00 is ignored, and one updated at 12:01 is followed. A time that
    // cannot be parsed is an empty optional, which compares as older than any time, so it is
    // ignored too.
    if (record.closed && listed.turn.is_running && updated <= record.active_at) return;

    if (!listed.turn.is_running) codex_note_missed_turn(state, listed.chat_id, now);
    // A finished chat stays finished until its thread runs again; the listed state of an idle
    // thread does not replace it.
    if (record.session.state != SessionState::Finished || listed.turn.is_running) {
        set_session_state(store, listed.chat_id, listed.state(), now);
    }
    // The next refresh compares against this time to tell a leftover turn from a new one.
    record.active_at = updated;
    if (!record.transcript)
        record.transcript = text::non_empty(listed.thread.rollout_path.native());
    record.closed = listed.is_over();
}

void remove_chat(CoreState& state, const std::string& chat_id) {
    state.store.sessions.erase(chat_id);
    state.sessions->agent_apps.erase(chat_id);
}

/// Asks whether Codex has archived a chat that its list no longer shows as live.
struct ArchiveCheck {
    std::string chat_id;
    std::string thread_id;
    std::optional<Path> rollout;
    std::optional<Timestamp> last_activity;
    bool was_archived = false;
};

/// Removes the chats that nothing keeps, and names those that Codex's archive decides about.
std::vector<ArchiveCheck> retire_chats(CoreState& state, const IdSet& live_chats) {
    // Asked once, ahead of the loop: asking restarts the period, so within the loop only the first
    // dormant chat would get a yes.
    const bool rechecks = take_turn(state.codex->archive_rechecked_at, archive_recheck_period);
    std::vector<ArchiveCheck> checks;
    // Collected here and removed after the loop, since erasing from the store while walking it
    // would upset the iteration.
    std::vector<std::string> unkept;
    for (const auto& record : state.store.sessions) {
        const auto& id = record.id();
        if (!runs_outside_pelko(record) || live_chats.contains(id) || is_in_view(state.store, id) ||
            state.store.replies_in_flight.contains(id)) {
            continue;
        }
        // A chat that can be interjected, or that has content of its own, is not dropped just for
        // being missing from the list; the archive decides about it.
        if (!record.interjectable && !has_own_content(state, id)) {
            unkept.push_back(id);
        } else if (record.dormant ? rechecks : !is_active(record.session.state)) {
            // Dormant chats are checked once a minute at most, the others on each refresh in which
            // they are not active. The check holds copies, because it is used after the lock is
            // released.
            checks.push_back(
                {id, thread_id_of(state, id), record.transcript, record.active_at, record.dormant});
        }
    }
    for (const auto& id : unkept) remove_chat(state, id);
    // Hook state that still holds a note outlives its chat's record, so the user's words are not
    // lost with it.
    std::erase_if(state.codex->hooks, [&](const auto& entry) {
        return !entry.second.note && !state.store.sessions.contains(entry.first);
    });
    return checks;
}

void apply_archive_change(CoreState& state, const ArchiveCheck& check) {
    auto* record = state.store.sessions.find(check.chat_id);
    if (!record) return;
    // Only checks whose answer differs from `was_archived` get here, so a chat that was archived
    // is archived no more.
    if (check.was_archived) {
        record->dormant = false;
    } else if (record->app_driven || is_active(record->session.state) ||
               is_in_view(state.store, check.chat_id)) {
        return;
    } else if (has_own_content(state, check.chat_id)) {
        // Kept but put to sleep, because Codex's files could not restore this content; a chat
        // without any is removed.
        record->dormant = true;
    } else {
        remove_chat(state, check.chat_id);
    }
}

/// What the merge needs from the disk, read before it takes the lock.
struct Listing {
    std::vector<ListedThread> threads;
    ById<SessionRecord> new_records;
    ById<std::optional<agent_files::AgentAppEntry>> app_links;
    std::map<std::string, bool> existing_folders;
};

Listing read_listing(Core& core, Timestamp now) {
    Listing listing{codex_threads_with_state(core, most_threads)};
    // Points into `listing.threads`, which must not grow or be reordered until the loop over these
    // pointers is done.
    std::vector<const ListedThread*> unknown;
    {
        const auto state = core.lock();
        for (const auto& listed : listing.threads) {
            if (!state->store.sessions.contains(listed.chat_id) && is_live(state, listed, now)) {
                unknown.push_back(&listed);
            }
        }
    }
    for (const auto* listed : unknown) {
        listing.new_records.emplace(listed->chat_id, session_record_from_entry(*listed));
    }
    for (const auto& listed : listing.threads) {
        listing.app_links[listed.chat_id] = codex_app_link(core.config, listed.thread.id);
        // Each folder is looked up on disk once: three threads in the same `cwd` cost one
        // `is_folder` call.
        const auto [folder, is_new] = listing.existing_folders.try_emplace(listed.thread.cwd);
        if (is_new) folder->second = files::is_folder(folder->first);
    }
    return listing;
}

void keep_quiet_threads(CoreState& state, ById<QuietThread> quiet) {
    // An unchanged set must not raise the history revision, or it would rise with each refresh.
    if (quiet == state.codex->quiet_threads) return;
    state.codex->quiet_threads = std::move(quiet);
    ++state.store.history_revision;
}

/// Gives the chats that are live.
IdSet merge_listing(Core& core, CoreState& state, Listing listing, Timestamp now) {
    IdSet live_chats;
    ById<QuietThread> quiet;
    for (const auto& listed : listing.threads) {
        const auto& id = listed.chat_id;
        // Done before the skip below, so chats whose app-server Pelko runs get new titles as well.
        // The rest of their state is not taken from the list.
        take_title(state.store, listed);
        if (state.codex->live.contains(id)) continue;
        // Passed on before the test for being live, so an aborted turn is noted for quiet threads
        // too.
        if (listed.turn.aborted_turn_id)
            codex_hook_turn(core, state, id, listed.turn.aborted_turn_id, now);
        if (!is_live(state, listed, now)) {
            const auto& cwd = listed.thread.cwd;
            quiet[id] = {listed.thread.title, cwd, listing.existing_folders[cwd]};
            continue;
        }
        live_chats.insert(id);
        // The store may have changed since the listing was read. If a record has gone and none was
        // prepared, neither branch makes one, and a later refresh can.
        if (auto* record = state.store.sessions.find(id)) {
            if (runs_outside_pelko(*record)) follow_thread(state, *record, listed, now);
        } else if (auto made = listing.new_records.extract(id)) {
            upsert_session_record(state.store, std::move(made.mapped()));
        }
        register_codex_app_link(state, id, std::move(listing.app_links[id]));
        readings::redeliver_and_read(core, state, id);
    }
    keep_quiet_threads(state, std::move(quiet));
    return live_chats;
}

}  // namespace

void refresh_codex_threads(Core& core) {
    // The lock is a temporary that is released with this condition. The period starts even if the
    // home folder turns out to be missing.
    if (!take_turn(core.lock()->codex->threads_refreshed_at, refresh_period)) return;
    const auto& home = core.config.codex_home;
    if (!files::is_folder(home)) {
        auto state = core.lock();
        if (state->codex->quiet_threads.empty()) return;
        keep_quiet_threads(state, {});
        return publish_core_change(core, state);
    }

    const auto now = wall_now();
    auto listing = read_listing(core, now);
    auto merging = core.lock();
    // The merge is the argument, so it runs first: `retire_chats` needs the live chats that it
    // returns, and sees the records as it left them.
    auto checks = retire_chats(merging, merge_listing(core, merging, std::move(listing), now));
    publish_core_change(core, merging);
    merging.unlock();

    // Keeps only the changes: a dormant chat that is still archived drops out, while an awake one
    // that is now archived stays in. These reads need no lock, since each check has its own
    // copies.
    std::erase_if(checks, [&](const ArchiveCheck& check) {
        return check.was_archived == codex_files::codex_archived_after_input(
                                         home, check.thread_id, check.rollout, check.last_activity);
    });
    if (checks.empty()) return;
    auto state = core.lock();
    for (const auto& check : checks) apply_archive_change(state, check);
    publish_core_change(core, state);
}

}  // namespace pelko::codex
