#include "base/utility.h"
#include "core/chats/claude_survey.h"
#include "core/chats/refresh.h"
#include "core/chats/runtime.h"
#include "core/chats/state.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/readings/turn_readings.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/state/chat_filter.h"
#include "core/state/session_records.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"
#include "core/store/views.h"

namespace pelko::chats {
namespace {

using agent_files::is_claude_desktop_chat;
using enum SessionState;

/// Brings the core's state in line with a survey, under one hold of the lock.
class ClaudeRefresh {
public:
    ClaudeRefresh(Core& core, CoreState& state, ClaudeSurvey survey)
        : core_(core),
          state_(state),
          store_(state.store),
          live_(*state.sessions),
          memory_(core.chats->claude_refresh),
          found_(std::move(survey)) {
        // Pelko may have started one of them while the survey ran.
        std::erase_if(found_.sessions,
                      [&](const auto& session) { return is_own_process(state, session.running); });
    }

    /// True when there is something to publish.
    bool apply() && {
        if (found_.history_changed) ++store_.history_revision;
        finish_reconciled_chats();
        take_titles();
        for (const auto& session : found_.sessions) note_surroundings(session);
        follow_desktop_processes();
        end_vanished_sessions();
        place_desktop_chats();
        for (auto& session : found_.sessions) {
            if (!sessions::is_driven(state_, session.running.id)) follow(session);
        }
        mark_resting_chats();

        for (const auto& chat_id : reach_changed_)
            changed_ |= readings::redeliver_and_read(core_, state_, chat_id);
        changed_ |= sessions::prune_stale_sessions(state_);
        forget_chats_without_cards();
        return changed_;
    }

private:
    void finish_reconciled_chats() {
        for (const auto& [chat_id, rebuilt] : found_.reconciled) {
            memory_.reconciled.insert(chat_id);
            if (!rebuilt) continue;
            if (contains(cards_for_session(store_, chat_id), CardKind::Finished, &Card::kind)) {
                set_session_state(store_, chat_id, Finished, found_.now);
            }
            changed_ = true;
            reach_changed_.insert(chat_id);
        }
    }

    void take_titles() {
        for (const auto& [chat_id, found] : found_.titles) {
            auto* record = store_.sessions.find(chat_id);
            if (!record || record->session.routine || record->title == found.title) continue;
            if (record->title && !found.named) continue;
            record->title = found.title;
            apply_session_record(store_, chat_id);
            changed_ = true;
        }
    }

    /// The application that hosts the session, and the agent that runs it.
    void note_surroundings(const OutsideSession& session) {
        const auto& chat_id = session.running.id;
        if (session.host) {
            live_.desktop_running.erase(chat_id);
            // A spare one that was sought in the desktop application in vain is not sought again
            // for a while.
            if (!found_.sought_in_vain.contains(chat_id)) memory_.desktop_absent.erase(chat_id);
            auto& app = live_.agent_apps[chat_id];
            if (std::exchange(app, *session.host) != *session.host) reach_changed_.insert(chat_id);
        }
        const auto* helper = lookup(store_.helpers, chat_id);
        const bool was_taken_over = helper && !helper->started_by;
        if (session.origin && !was_taken_over && !is_app_run(state_, chat_id)) {
            changed_ |= sessions::process_origin_event(state_, chat_id, AgentKind::Claude,
                                                       *session.origin, found_.now);
        }
    }

    void follow_desktop_processes() {
        for (const auto& [chat_id, pid] : found_.desktop_processes) {
            auto* app = lookup(live_.agent_apps, chat_id);
            if (!app || !live_.desktop_running.contains(chat_id)) continue;
            if (!pid) {
                forget_app(chat_id);
                memory_.desktop_absent[chat_id] = steady_now();
                if (!memory_.finished.has_chat(chat_id)) found_.unfollowed.insert(chat_id);
                reach_changed_.insert(chat_id);
                continue;
            }
            live_.desktop_running[chat_id] = steady_now();
            app->app_pid = pid;
            if (const auto copy = agent_files::parse_running_copy(app->target)) {
                app->target = agent_files::running_copy_target({*pid, copy->link});
            }
        }
    }

    void forget_app(const std::string& chat_id) {
        live_.agent_apps.erase(chat_id);
        live_.desktop_running.erase(chat_id);
    }

    void end_vanished_sessions() {
        std::vector<std::string> vanished;
        for (const auto& [chat_id, last_state] : live_.file_states) {
            if (!found_.running(chat_id)) vanished.push_back(chat_id);
        }
        for (const auto& chat_id : vanished) {
            live_.file_states.erase(chat_id);
            memory_.at_work.erase(chat_id);
            live_.spare.erase(chat_id);
            const auto* app = lookup(live_.agent_apps, chat_id);
            if (app && is_claude_desktop_chat(*app)) {
                live_.desktop_running[chat_id] = steady_now();
            } else {
                forget_app(chat_id);
            }
            if (!sessions::is_driven(state_, chat_id)) end_session(chat_id);
        }
    }

    void end_session(const std::string& chat_id) {
        auto* record = store_.sessions.find(chat_id);
        if (record && !std::exchange(record->closed, true)) reach_changed_.insert(chat_id);
        // Its requests go first: while one is open, the chat would go on needing the user.
        sessions::settle_main_agent_requests(state_, chat_id, deck::session_ended_reason);
        if (record) come_to_rest(*record);
        return_unsent_reply(chat_id);
        // No hook of its turn will come: a later reply must not wait for one.
        if (auto* hook = lookup(live_.hooks, chat_id)) hook->goes_on_with_reply = false;
        changed_ = true;
    }

    void come_to_rest(const SessionRecord& record) {
        if (!is_active(record.session.state)) return;
        sessions::release_session_notes(state_, record.id());
        set_session_state(store_, record.id(), Idle, found_.now);
    }

    /// The turn ended without a hook that said so. A reply that waited for it goes back to the
    /// user.
    void return_unsent_reply(const std::string& chat_id,
                             std::string_view reason = deck::ended_turn_reason) {
        auto* hook = lookup(live_.hooks, chat_id);
        if (const auto unsent = hook ? sessions::take_pending_words(state_, *hook) : std::nullopt) {
            deck::session_ended_card(state_, chat_id, reason, unsent->text, found_.now,
                                     sessions::answered_by(unsent));
        }
    }

    /// Those sought there in vain were noted as the survey ended.
    void place_desktop_chats() {
        for (const auto& [chat_id, entry] : found_.desktop_chats) {
            memory_.desktop_absent.erase(chat_id);
            const auto* app = lookup(live_.agent_apps, chat_id);
            const auto* session = found_.running(chat_id);
            const bool is_spare = session && session->running.spare;
            if (app && (is_claude_desktop_chat(*app) || !is_spare)) continue;
            live_.agent_apps[chat_id] = entry;
            live_.desktop_running[chat_id] = steady_now();
            reach_changed_.insert(chat_id);
        }
    }

    void follow(OutsideSession& session) {
        const auto& chat_id = session.running.id;
        const SessionState reported = session.running.state;
        follow_spare_mark(chat_id, session.running.spare);

        const auto* known = lookup(live_.file_states, chat_id);
        const auto before = known ? std::optional(*known) : std::nullopt;
        live_.file_states[chat_id] = reported;
        const auto worked_in = note_processes_at_work(session);
        if (auto* hook = lookup(live_.hooks, chat_id); hook && hook->awaits_reply_question()) {
            bool& woke_up = hook->pending_reply()->woke_up;
            woke_up |= is_active(reported) && reported != before;
            // The idle spell that a reply is about to end is not the end of that reply's turn.
            if (reported == Idle && !woke_up) return;
        }

        auto* record = store_.sessions.find(chat_id);
        // A hook of a call that ended beside the one that its dialog holds says that it works, but
        // sees nothing of that dialog: while the file says that it waits, it does.
        const bool waits_unseen =
            record && reported == NeedsYou && record->session.state == Working;
        if (record && (reported != before || waits_unseen)) {
            follow_state(*record, before, reported, ended_at_work(session, worked_in));
        } else if (!record && session.new_record) {
            record = &upsert_session_record(store_, *std::move(session.new_record));
            changed_ = true;
        }
        if (record) follow_details(*record, session);
    }

    /// Notes which of the chat's processes are at work now, and gives those that were before.
    std::set<std::uint32_t> note_processes_at_work(const OutsideSession& session) {
        std::set<std::uint32_t> now;
        for (const auto& [pid, reported] : session.processes) {
            if (is_active(reported)) now.insert(pid);
        }
        return std::exchange(memory_.at_work[session.running.id], std::move(now));
    }

    /// Whether the chat rests now only because every process that was at work on it has gone, as
    /// one killed in a second terminal does, while another that rested runs it still: its turn did
    /// not end, its session did.
    static bool ended_at_work(const OutsideSession& session,
                              const std::set<std::uint32_t>& worked_in) {
        return !worked_in.empty() && std::ranges::none_of(worked_in, [&](std::uint32_t pid) {
            return session.processes.contains(pid);
        });
    }

    void follow_spare_mark(const std::string& chat_id, bool spare) {
        if (!spare) memory_.desktop_absent.erase(chat_id);
        if (spare ? live_.spare.insert(chat_id).second : live_.spare.erase(chat_id)) {
            reach_changed_.insert(chat_id);
            changed_ = true;
        }
    }

    /// The file says something else than `before`, which is nothing when it is first seen.
    void follow_state(const SessionRecord& record, std::optional<SessionState> before,
                      SessionState reported, bool ended_at_work) {
        const bool is_finished = record.session.state == Finished;
        // Of a session that has already spoken through its hooks, they know better whether it
        // works or rests; but a dialog in its own terminal, such as one that its auto mode could
        // not decide, comes through no hook, and only the file says that it waits for the user.
        const bool hooks_know_better = record.interjectable && reported != NeedsYou;
        if (!before && (is_finished || hooks_know_better)) return;
        changed_ = true;
        if (is_active(reported)) {
            set_session_state(store_, record.id(), reported, found_.now);
            return;
        }
        const bool turn_ended_unseen = before && !is_finished;
        if (turn_ended_unseen) {
            sessions::settle_main_agent_requests(
                state_, record.id(),
                ended_at_work ? deck::session_ended_reason : deck::withdrawn_reason);
        }
        come_to_rest(record);
        if (turn_ended_unseen) {
            return_unsent_reply(
                record.id(), ended_at_work ? deck::session_gone_reason : deck::ended_turn_reason);
        }
        sessions::chat_stop_state(state_, record.id(), found_.now);
    }

    void follow_details(SessionRecord& record, const OutsideSession& session) {
        const auto shown = [&] {
            return std::tuple(record.title, record.active_at, record.dormant);
        };
        const auto before = shown();
        if (sessions::reopen_chat(state_, record)) {
            reach_changed_.insert(record.id());
            changed_ = true;
        }
        if (session.running.state != Idle || !is_active(record.session.state)) {
            record.dormant = session.archived;
        }
        record.active_at = std::max(record.active_at, session.running.updated_at);
        if (const auto& transcript = session.transcript) {
            record.active_at = std::max(record.active_at, {transcript->modified_at});
            if (!transcript->title.empty()) record.title = transcript->title;
            if (!record.transcript) record.transcript = transcript->path;
        }
        if (shown() == before) return;
        apply_session_record(store_, record.id());
        changed_ = true;
    }

    void mark_resting_chats() {
        for (const auto& [chat_id, archived] : found_.resting_archived) {
            auto* record = store_.sessions.find(chat_id);
            if (!record || record->app_driven || is_active(record->session.state) ||
                found_.running(chat_id)) {
                continue;
            }
            changed_ |= std::exchange(record->dormant, archived) != archived;
        }
    }

    /// A chat with a finished card in the deck, as the survey found it, still has a card: only
    /// the others are looked up, whatever the deck holds.
    void forget_chats_without_cards() {
        for (const auto& chat_id : found_.unfollowed) {
            if (has_card_of_chat(store_, chat_id)) continue;
            memory_.reconciled.erase(chat_id);
            memory_.desktop_absent.erase(chat_id);
        }
    }

    Core& core_;
    CoreState& state_;
    Store& store_;
    sessions::State& live_;
    /// Behind the refresh gate, which the refresh holds.
    ClaudeRefreshMemory& memory_;
    ClaudeSurvey found_;
    bool changed_ = found_.history_changed;
    /// Chats whose finished cards may have to offer another way to reply.
    IdSet reach_changed_;
};

}  // namespace

void refresh_claude_sessions(Core& core) {
    auto survey = survey_claude_sessions(core);
    const auto state = core.lock();
    if (ClaudeRefresh(core, state, std::move(survey)).apply()) publish_core_change(core, state);
}

}  // namespace pelko::chats
