#include "core/chats/claude_survey.h"

#include <unistd.h>

#include <unordered_set>

#include "base/utility.h"
#include "core/agent_files/chat_id.h"
#include "core/agent_files/claude/locations.h"
#include "core/chats/claude_hosts.h"
#include "core/chats/reconcile.h"
#include "core/chats/runtime.h"
#include "core/chats/state.h"
#include "core/sessions/claude_desktop.h"
#include "core/sessions/prune.h"
#include "core/sessions/runtime.h"
#include "core/sessions/state.h"
#include "core/state/session_records.h"
#include "core/store/cards.h"
#include "platform/processes.h"

namespace pelko::chats {
namespace {

using agent_files::is_claude_desktop_chat;
using claude_files::RunningSession;

/// A chat that was sought in the desktop application is not sought again for so long.
constexpr Duration desktop_recheck_pause = 30s;
constexpr int sweeps_per_desktop_scan = 10;

struct RestingChat {
    std::string id;
    std::string cwd;
    std::optional<std::string> transcript;
    std::optional<Timestamp> active_at;
};

class Surveyor {
public:
    explicit Surveyor(Core& core)
        : core_(core),
          catalog_(core.sessions->catalog),
          desktop_(core.sessions->desktop_sessions) {}

    ClaudeSurvey survey() && {
        auto running = claude_files::read_sessions_file(core_.config.claude_home);
        std::ranges::stable_sort(running, {}, [](const RunningSession& session) {
            return std::tuple(std::string_view(session.id), session.spare,
                              !is_active(session.state));
        });
        mark_sessions_of_no_one(running);
        plan(core_.lock(), std::move(running));
        memory_.finished.catch_up(std::move(finished_changes_));
        for (const auto& card : memory_.finished.cards()) {
            if (!card.routine) plan_for_finished_chat(card.chat_id);
        }

        for (auto& [chat_id, rebuilt] : found_.reconciled) {
            rebuilt = reconcile_session_record(core_, chat_id);
            meets_new_chat_ |= rebuilt;
        }
        for (auto& session : found_.sessions) read_transcript(session);
        read_titles();
        read_processes();
        read_desktop_chats();
        read_archive_marks();
        // Both are taken, so that neither change is left to be reported a second time.
        const bool catalog_changed = catalog_.take_history_changed();
        const bool desktop_changed = desktop_.take_changed();
        found_.history_changed = catalog_changed || desktop_changed;
        return std::move(found_);
    }

private:
    /// A file of a process that has gone, as a killed one leaves behind, names no running session.
    /// Nor does one of a process that a Pelko started, this one or one that ran before it: its
    /// hooks are silent, so no reply could reach it as a session of its own.
    void mark_sessions_of_no_one(const std::vector<RunningSession>& running) {
        for (const auto& session : running) {
            if (!session.pid) continue;
            if (platform::process_arguments(*session.pid).empty() ||
                platform::process_environment_value(*session.pid, "PELKO_INTERNAL") == "1") {
                unreachable_pids_.insert(*session.pid);
            }
        }
    }

    /// Decides, under the lock, what is worth reading.
    void plan(CoreState& state, std::vector<RunningSession> running) {
        auto& live = *state.sessions;
        std::erase_if(live.own_processes, [&](const auto& own) {
            return !contains(running, own.first, &RunningSession::pid);
        });
        for (auto& session : running) {
            if (is_own_process(state, session) ||
                (session.pid && unreachable_pids_.contains(*session.pid))) {
                continue;
            }
            // A chat may be open in several processes. The one at work, sorted first, speaks for
            // it.
            if (!found_.sessions.empty() && found_.sessions.back().running.id == session.id) {
                if (session.pid) found_.sessions.back().processes[*session.pid] = session.state;
                continue;
            }
            meets_new_chat_ |=
                !live.file_states.contains(session.id) && !sessions::is_driven(state, session.id);
            if (const auto* record = state.store.sessions.find(session.id)) {
                recorded_transcripts_[session.id] = record->transcript;
            }
            auto& found = found_.sessions.emplace_back(OutsideSession{.running = session});
            if (session.pid) found.processes[*session.pid] = session.state;
        }
        // The deck's finished cards are many: only those that changed are read here, and their
        // chats are planned for once the lock is let go.
        finished_changes_ = memory_.finished.follow(state.store.deck, std::move(finished_changes_));
        note_known_chats(state);
        plan_for_known_chats(state);
    }

    /// What the plan for a finished card's chat asks of the core.
    void note_known_chats(const CoreState& state) {
        for (const auto& record : state.store.sessions) {
            auto& known = known_[record.id()];
            known.recorded = true;
            known.passed_over |= record.app_driven || record.session.agent != AgentKind::Claude;
        }
        for (const auto& chat_id : state.owned.starting) known_[chat_id].passed_over = true;
        for (const auto& [chat_id, app] : state.sessions->agent_apps) {
            known_[chat_id].in_desktop_app = is_claude_desktop_chat(app);
        }
    }

    void plan_for_finished_chat(const std::string& chat_id) {
        const auto* known = lookup(known_, chat_id);
        const auto* runs = found_.running(chat_id);
        if ((known && known->passed_over) || (runs && !runs->running.spare)) return;
        if (!runs && !(known && known->recorded) && !memory_.reconciled.contains(chat_id)) {
            found_.reconciled.emplace(chat_id, false);
        }
        const auto* absent_at = lookup(memory_.desktop_absent, chat_id);
        const bool is_placed = known && known->in_desktop_app && (!runs || *known->in_desktop_app);
        if (!is_placed && !(absent_at && is_recent(*absent_at))) sought_.insert(chat_id);
    }

    void plan_for_known_chats(const CoreState& state) {
        const auto& live = *state.sessions;
        for (const auto& [chat_id, last_state] : live.file_states) {
            if (found_.running(chat_id) || sessions::is_driven(state, chat_id)) continue;
            const auto* app = lookup(live.agent_apps, chat_id);
            if (!app || !is_claude_desktop_chat(*app)) sought_.insert(chat_id);
        }
        for (const auto& [chat_id, seen_at] : live.desktop_running) {
            const auto* app = lookup(live.agent_apps, chat_id);
            if (is_recent(seen_at) || !app || !app->folder) continue;
            if (claude_files::is_custom_claude_folder(*app->folder))
                custom_folders_[chat_id] = *app->folder;
        }
        for (const auto& record : state.store.sessions) {
            const Session& chat = record.session;
            if (chat.agent == AgentKind::Claude && !chat.routine) {
                named_[chat.id] = {record.transcript, record.title};
            }
            if (chat.agent == AgentKind::Claude && !record.app_driven && !is_active(chat.state) &&
                !state.store.pins.contains(chat.id) &&
                cards_for_session(state.store, chat.id).empty()) {
                resting_.push_back({chat.id, chat.cwd, record.transcript, record.active_at});
            }
        }
    }

    static bool is_recent(Instant time) { return steady_now() - time < desktop_recheck_pause; }

    void read_transcript(OutsideSession& session) {
        const RunningSession& running = session.running;
        const auto* recorded = lookup(recorded_transcripts_, running.id);
        if (recorded && *recorded)
            session.transcript = catalog_.session_transcript_scan(**recorded);
        if (!session.transcript && agent_files::is_valid_chat_id(running.id)) {
            session.transcript =
                catalog_.session_transcript_scan(claude_files::usual_transcript_path(
                    core_.config.claude_home, running.cwd, running.id));
        }
        if (recorded) return;
        session.new_record = new_session_record(
            {.id = running.id, .cwd = running.cwd, .state = running.state, .since = found_.now});
    }

    /// A chat that the core knew before its transcript named it, or without reading it, as a
    /// restart rebuilds one, is named as the chat list names it; and one that the user has named
    /// since, perhaps while Pelko was closed, takes that name over the one that Pelko kept.
    void read_titles() {
        for (const auto& [chat_id, known] : named_) {
            const auto& [transcript, title] = known;
            const std::string_view path = transcript ? std::string_view(*transcript) : "";
            const std::string_view preferred[] = {path};
            const auto entry = catalog_.find(chat_id, preferred);
            if (!entry || entry->title.empty() || (title && !entry->named) ||
                title == entry->title) {
                continue;
            }
            found_.titles[chat_id] = {entry->title, entry->named};
        }
    }

    void read_processes() {
        if (found_.sessions.empty()) return;
        const auto table = platform::process_table();
        for (auto& session : found_.sessions) {
            const auto chain = ancestry(table, session.running.pid.value_or(0));
            if (chain.empty()) continue;
            session.origin = sessions::hook_origin_kind(
                AgentKind::Claude, sessions::hook_origin_with_pid({chain}, ::getpid()),
                sessions::Attendance::Unknown);
            const auto host = host_app_of(chain);
            if (!host) continue;
            hosts_.emplace_back(&session, *host);
            if (host->folder) core_.lock()->sessions->desktop_folders.insert(*host->folder);
        }
    }

    void read_desktop_chats() {
        const Duration usual_age = std::min(
            desktop_recheck_pause, core_.config.refresh_interval * sweeps_per_desktop_scan);
        const bool scanned =
            sessions::refresh_desktop_sessions(core_, meets_new_chat_ ? 0s : usual_age);
        const bool has_app = is_app_installed(core_.config.applications, "Claude");
        if (!scanned && lacks_a_desktop_chat(has_app))
            sessions::refresh_desktop_sessions(core_, 0s);

        for (const auto& [session, host] : hosts_) {
            session->host = claude_app_entry(host, desktop_chat_in(host, session->running.id));
        }
        ClaudeDesktops desktops;
        for (const auto& chat_id : sought_) {
            const auto chat = has_app ? desktop_.best_desktop_session(chat_id) : std::nullopt;
            auto entry = chat ? desktops.claude_desktop_open_target(*chat) : std::nullopt;
            if (entry) {
                found_.desktop_chats.emplace(chat_id, *std::move(entry));
            } else {
                sought_in_vain(chat_id);
            }
        }
        for (const auto& [chat_id, folder] : custom_folders_) {
            found_.desktop_processes[chat_id] = desktops.find_claude_desktop_pid(folder);
        }
        note_unfollowed_chats();
    }

    /// The refresh keeps that behind its gate, which this holds.
    void sought_in_vain(const std::string& chat_id) {
        memory_.desktop_absent[chat_id] = steady_now();
        found_.sought_in_vain.insert(chat_id);
    }

    /// What the refresh keeps of chats that had no finished card in the deck is let go with their
    /// last card, which only the core can tell.
    void note_unfollowed_chats() {
        const auto note = [&](const std::string& chat_id) {
            if (!memory_.finished.has_chat(chat_id)) found_.unfollowed.insert(chat_id);
        };
        std::ranges::for_each(memory_.reconciled, note);
        std::ranges::for_each(memory_.desktop_absent | std::views::keys, note);
    }

    /// Whether a chat is sought that the last scan may have been too early for.
    bool lacks_a_desktop_chat(bool has_app) const {
        const auto is_unknown = [&](const auto& id) { return desktop_.sessions_of(id).empty(); };
        return (has_app && std::ranges::any_of(sought_, is_unknown)) ||
               std::ranges::any_of(hosts_, [&](const auto& hosted) {
                   const auto& [session, host] = hosted;
                   return host.folder && !session->running.spare && is_unknown(session->running.id);
               });
    }

    std::optional<claude_files::DesktopSession> desktop_chat_in(const HostApp& host,
                                                                std::string_view chat_id) const {
        return host.folder ? desktop_.best_desktop_session(chat_id, *host.folder) : std::nullopt;
    }

    void read_archive_marks() {
        for (auto& session : found_.sessions) {
            const auto& [running, transcript] = std::tie(session.running, session.transcript);
            if (running.state != SessionState::Idle) continue;
            session.archived =
                transcript ? desktop_.desktop_archived(running.id, transcript->path,
                                                       transcript->modified_at)
                           : desktop_.desktop_archived(running.id, std::nullopt,
                                                       running.updated_at.value_or(Timestamp{}));
        }
        for (const auto& chat : resting_) found_.resting_archived[chat.id] = is_archived(chat);
    }

    bool is_archived(const RestingChat& chat) {
        if (!desktop_.claude_desktop_archive_state(chat.id).archived) return false;
        const auto path = claude_files::claude_transcript_path(core_.config.claude_home, chat.cwd,
                                                               chat.id, chat.transcript);
        const auto file = files::status(path.value_or("")).value_or(files::Status{});
        return desktop_.desktop_archived(chat.id, path, chat.active_at.value_or(file.modified));
    }

    /// What the core knew, as the plan was made, of a chat beside its cards.
    struct KnownChat {
        bool recorded = false;
        /// Pelko drives it, or another agent than Claude Code runs it.
        bool passed_over = false;
        /// Whether the application that it is registered in is the Claude desktop application.
        std::optional<bool> in_desktop_app;
    };

    Core& core_;
    claude_files::ClaudeCatalog& catalog_;
    claude_files::DesktopSessionCache& desktop_;
    ClaudeRefreshMemory& memory_ = core_.chats->claude_refresh;
    ClaudeSurvey found_{.now = wall_now()};

    FinishedCardTrail::Changes finished_changes_ = FinishedCardTrail::Changes::with_room();
    ById<KnownChat> known_;
    /// Chats that may have moved into the desktop application.
    IdSet sought_;

    /// A chat that is new to the core may be new to the desktop application too.
    bool meets_new_chat_ = false;
    ById<std::optional<std::string>> recorded_transcripts_;  ///< Of running chats with a record.
    ById<Path> custom_folders_;
    /// Of Claude Code chats without a routine, their recorded transcripts and titles.
    ById<std::pair<std::optional<std::string>, std::optional<std::string>>> named_;
    std::vector<RestingChat> resting_;
    std::unordered_set<std::uint32_t> unreachable_pids_;
    std::vector<std::pair<OutsideSession*, HostApp>> hosts_;
};

}  // namespace

ClaudeSurvey survey_claude_sessions(Core& core) {
    return Surveyor(core).survey();
}

bool is_own_process(const CoreState& state, const RunningSession& session) {
    const auto* chat_id =
        session.pid ? lookup(state.sessions->own_processes, *session.pid) : nullptr;
    return chat_id && *chat_id == session.id;
}

const OutsideSession* ClaudeSurvey::running(std::string_view chat_id) const {
    const auto found = std::ranges::lower_bound(sessions, chat_id, {}, [](const auto& session) {
        return std::string_view(session.running.id);
    });
    return found != sessions.end() && found->running.id == chat_id ? &*found : nullptr;
}

}  // namespace pelko::chats
