/*
 * Brings the core up to date with the editor's conversations. A sweep first surveys them, which
 * blocks on reading, and only then takes the core lock to apply what was seen, conversation by
 * conversation; records that nothing needs any more are dropped after that, and changes are
 * published once at the end. The sweep turn lets one sweep run at a time, which the surveyor
 * relies on for its memory. A sweep is either run by the caller or requested as a task, and
 * requests that are still waiting are merged.
 */
#include "core/agents/antigravity/editor/sweep.h"

#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/antigravity/editor/interactions.h"
#include "core/agents/antigravity/runtime.h"
#include "core/agents/antigravity/state.h"
#include "core/deck/cards.h"
#include "core/follow_ups/delivery.h"
#include "core/sessions/held_words.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/upcalls.h"
#include "core/state/card_state.h"
#include "core/state/session_records.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::antigravity {
namespace {

using follow_ups::Moment;

/// Applies what was read of one conversation, under the core lock.
class ConversationUpdate {
public:
    // Moves the record and the waiting step out of `seen`, so each observation can be applied only
    // once.
    ConversationUpdate(Core& core, CoreState& state, Observation& seen, Timestamp now)
        : core_(core), state_(state), seen_(seen), now_(now) {}

    /// True when something changed.
    bool apply() {
        note_tracker();
        // Gives a new conversation its record before the steps below look up or set the state of
        // its session.
        update_record();
        // Until the first turn of a chat started here is settled, its cards stay. settle_turn
        // lifts this.
        if (!editor_.awaiting_first_turn.contains(id_)) withdraw_moved_on_cards();
        if (conversation_.running) {
            follow_running_turn();
        } else {
            follow_rest();
        }
        return changed_;
    }

private:
    void note_tracker() {
        // For a conversation not tracked before, this makes an empty entry, so `before` has no
        // last input and no idle time.
        const AgyTracker before = std::exchange(editor_.trackers[id_], seen_.tracker);
        if (!conversation_.running) return;
        // Newer input means a new turn. A stop asked for earlier was not meant for it, and would
        // make settle_turn take the new turn for a stopped one.
        if (conversation_.last_user_input > before.last_input) editor_.stop_requested.erase(id_);
        if (before.idle_since) {
            log_line("pelko: antigravity {}: idle for a moment, then running again: no card", id_);
        }
    }

    void update_record() {
        SessionRecord* record = state_.store.sessions.find(id_);
        if (seen_.record) {
            changed_ = true;
            if (!record) return add_conversation_record(state_, *std::move(seen_.record));
            // An existing record takes over only the project; its state and title stay as they
            // are.
            take_project(*record, *seen_.record);
        }
        // The title is looked at only when the time of the last change differs.
        if (!record || record->active_at == conversation_.last_modified) return;

        changed_ = true;
        record->active_at = conversation_.last_modified;
        record->session.last_active.reset();
        if (record->active_at) record->session.last_active = rfc3339_ms(*record->active_at);
        // A routine's chat keeps its own title, and an empty title replaces nothing.
        if (!conversation_.title.empty() && !record->session.routine) {
            record->title = record->session.title = conversation_.title;
        }
    }

    void take_project(SessionRecord& record, const SessionRecord& fresh) {
        record.checkout = fresh.checkout;
        record.session.cwd = fresh.session.cwd;
        record.session.project = fresh.session.project;
        record.session.project_root = fresh.session.project_root;
        record.session.worktree = fresh.session.worktree;
        record.session.project_native = fresh.session.project_native;
        if (const auto& index = state_.store.project_index) refresh_session_project(*index, record);
        apply_session_record(state_.store, id_);
    }

    /// Cards that hold words of the user's, which exist nowhere else, are never withdrawn.
    std::vector<const Card*> withdrawable_cards() const {
        const Store& store = state_.store;
        auto cards = cards_for_session(store, id_);
        std::erase_if(cards,
                      [&](const Card* card) { return holds_unsent_words(state_.cards, *card); });
        const Card* held = deck::held_card_of(store, id_);
        const bool is_listed = held && contains(store.skipped, held->id, &Card::id);
        // The held card is judged by the held answer: if that carries reply text, withdrawing the
        // card would lose it. One that is also among the skipped is left to the listing above.
        if (held && !is_listed && !answer_reply_text(*held, sessions::held_answer(state_)))
            cards.push_back(held);
        return cards;
    }

    void withdraw_moved_on_cards() {
        // The ids and reasons are copied first, because removing a card changes the lists that the
        // card pointers point into.
        std::vector<std::pair<std::string, MovedOn>> withdrawals;
        for (const Card* card : withdrawable_cards()) {
            if (const auto reason = card_moved_on_reason(*card, conversation_)) {
                withdrawals.emplace_back(card->id, *reason);
            }
        }
        for (const auto& [card_id, reason] : withdrawals) {
            deck::remove_card(state_, card_id);
            log_line("pelko: card {} (antigravity) withdrawn: its conversation moved on ({})",
                     card_id, describe(reason));
            changed_ = true;
            // Looked up after the removal: when an archived chat loses two cards, only the second
            // removal finds none left and puts the finished session to rest.
            const bool is_put_away =
                reason == MovedOn::Archived && cards_for_session(state_.store, id_).empty();
            if (is_put_away && is_in(SessionState::Finished)) enter(SessionState::Idle);
        }
    }

    void follow_running_turn() {
        // Unset means that the step was not read, and the interaction stays as it was. A read that
        // found no step passes on an empty one, which is news.
        if (seen_.waiting_step) {
            changed_ |=
                refresh_interaction(core_, state_, id_, *std::move(seen_.waiting_step), now_);
        }
        // The agent waits for the user, so the session is not set to working and no follow-up is
        // sent.
        if (editor_.interactions.contains(id_)) return;
        enter(SessionState::Working);
        if (!agy_turn_flags(state_, id_)) return;
        // A failure only needs a line in the log here, as send_follow_up has already put the
        // message back.
        if (const auto sent = send_follow_up(Moment::Step); !sent) {
            log_line("pelko: follow-up dispatch failed: {}", sent.error());
        }
    }

    void follow_rest() {
        // A conversation at rest has no step waiting, so this is passed on without reading one.
        changed_ |= refresh_interaction(core_, state_, id_, std::nullopt, now_);
        if (seen_.outcome) {
            // The outcome is there only in the sweep that finds the turn settled. While
            // `idle_since` is set, the pause may still turn out to be short and the session stays
            // working; with neither, a working session goes idle.
            settle_turn(*seen_.outcome);
        } else if (!seen_.tracker.idle_since && is_in(SessionState::Working)) {
            enter(SessionState::Idle);
        }
    }

    void settle_turn(const antigravity_files::TurnOutcome& outcome) {
        changed_ = true;
        editor_.awaiting_first_turn.erase(id_);
        // Erasing also reads the request, so one stop counts for one turn.
        const bool stop_asked = editor_.stop_requested.erase(id_) > 0;
        const bool is_archived = conversation_.archived_after_last_input();
        // The queue goes on after a reply, or after a stop that was asked for here. A turn that
        // was stopped otherwise, or that ended without a reply, does not set it off, nor does an
        // archived chat.
        const bool may_go_on = !is_archived && (outcome.reply || (outcome.stopped && stop_asked));
        // A failed send is not equal to true, so the turn is then settled as if no follow-up had
        // been due.
        if (may_go_on && send_follow_up(stop_asked ? Moment::Interrupted : Moment::TurnEnd) == true)
            return;

        sessions::release_session_notes(state_, id_);
        if (settle_routine_turn(outcome, stop_asked)) return;
        // A stopped turn or an archived chat goes idle without passing through finish_turn. A turn
        // that merely lacks a reply does pass through it, with an empty message.
        if (outcome.stopped || stop_asked || is_archived) return enter(SessionState::Idle);
        const auto message = outcome.reply.value_or("");
        state_.chats.last_messages[id_] = message;
        sessions::finish_turn(core_, state_, id_, message, std::nullopt, now_);
    }

    /// A routine's run ends with its report, or else with the notice that it did not run.
    bool settle_routine_turn(const antigravity_files::TurnOutcome& outcome, bool stop_asked) {
        // False lets settle_turn go on as for an ordinary chat.
        if (!sessions::is_routine_run(state_, id_)) return false;
        const auto reply = outcome.reply.value_or("");
        // Only a turn that ran to its end with some text counts as a report. A reply of nothing
        // but spaces leads to the notice below, as a stop does.
        if (!outcome.stopped && !stop_asked && !text::is_blank(reply)) {
            state_.chats.last_messages[id_] = reply;
            return sessions::end_routine_turn(core_, state_, id_, reply, {}, now_);
        }
        const auto reason = outcome.stopped || stop_asked
                                ? sessions::stopped_run_text
                                : "Antigravity ended its turn without a reply. Open it in "
                                  "Antigravity to see what happened.";
        sessions::settle_routine_chat(core_, state_, id_, std::nullopt, reason, now_);
        enter(SessionState::Idle);
        return true;
    }

    /// Whether one was due. One that cannot be sent goes back, and the queue is paused.
    Result<bool> send_follow_up(Moment moment) {
        auto due = follow_ups::take_due_follow_up(state_, id_, moment);
        if (!due) return false;
        changed_ = true;
        const auto sent =
            send_antigravity_message(core_, state_, id_, due->text, SendMode::NextStep);
        if (sent) return true;

        auto& queue = state_.chats.follow_ups[id_].items;
        // Back to the front, so the order holds: if A was taken from A, B, C and could not be
        // sent, the queue is A, B, C again.
        queue.insert(queue.begin(), *std::move(due));
        sessions::release_session_notes(state_, id_);
        return std::unexpected(sent.error());
    }

    // A conversation without a record is in no state, so this is false for it.
    bool is_in(SessionState state) const {
        const auto* record = state_.store.sessions.find(id_);
        return record && record->session.state == state;
    }

    void enter(SessionState state) {
        // Compared before the state is set; afterwards the two would no longer differ.
        changed_ |= !is_in(state);
        set_session_state(state_.store, id_, state, now_);
    }

    Core& core_;
    CoreState& state_;
    Observation& seen_;
    const Timestamp now_;
    // Members are initialised in the order they are declared. `editor_` needs `state_`,
    // `conversation_` needs `seen_`, and `id_` needs `conversation_`, so these lines must keep
    // their order.
    EditorState& editor_ = state_.antigravity->editor;
    const antigravity_files::Conversation& conversation_ = seen_.conversation;
    const std::string& id_ = conversation_.id;
    bool changed_ = false;
};

// Records of editor chats that this survey did not follow and that no pin, follow-up, card or
// start from here refers to. The ids are only collected, since the loop walks the very list from
// which they are to be erased.
std::vector<std::string> stale_antigravity_records(const CoreState& state, const IdSet& followed) {
    const Store& store = state.store;
    std::vector<std::string> stale;
    for (const SessionRecord& record : store.sessions) {
        const auto& id = record.id();
        if (!is_editor_chat(record) || followed.contains(id)) continue;
        const bool is_referred_to =
            store.pins.contains(id) || state.chats.follow_ups.contains(id) ||
            state.antigravity->editor.started_here.contains(id) ||
            !cards_for_session(store, id).empty() || deck::held_card_of(store, id);
        if (!is_referred_to) stale.push_back(id);
    }
    return stale;
}

void apply_survey(Core& core, CoreState& state, Survey& survey) {
    // Taken before anything is applied, so that publish_event_change gets the count as it was.
    const auto kept_cards = state.store.kept_cards_added;
    bool changed = survey.history_changed;
    if (survey.history_changed) ++state.store.history_revision;
    state.antigravity->editor.plugin_installed = survey.plugin_installed;

    IdSet followed;
    for (Observation& seen : survey.observations) {
        followed.insert(seen.conversation.id);
        // This form of "or" runs its right side even when `changed` is already true, so no
        // observation is passed over.
        changed |= ConversationUpdate(core, state, seen, survey.time).apply();
    }
    for (const auto& id : stale_antigravity_records(state, followed)) {
        // Reports that no step is waiting while the record is still there; it is erased on the
        // next line.
        refresh_interaction(core, state, id, std::nullopt, survey.time);
        state.store.sessions.erase(id);
        state.antigravity->editor.trackers.erase(id);
        changed = true;
    }
    // The editor tells of a turn only while it is new: a card that a kill took before it was saved
    // would not come back.
    if (changed) publish_event_change(core, state, kept_cards);
}

/// The caller holds the turn.
void sweep(Core& core) {
    auto survey = run_blocking([&] { return core.antigravity->surveyor.survey(core); });
    // A list that cannot be read changes nothing: no chat is taken for gone.
    if (!survey) return;
    // The lock ends with this statement, so the flush runs without it. During shutdown the survey
    // is dropped, but the flush still happens.
    if (auto state = core.lock(); !state->shutting_down) apply_survey(core, state, *survey);
    flush_persist_now(core);
}

}  // namespace

void sweep_sessions(Core& core) {
    if (!core.config.follows_antigravity_editor()) return;
    // Waits for a running sweep to end, then holds the turn until this function returns.
    const auto turn = core.antigravity->sweep_turn.acquire();
    sweep(core);
}

void request_sweep(Core& core) {
    // The exchange sets the flag and tells whether it was set before. If it was, a task that has
    // not begun its survey will cover this request too.
    if (!core.config.follows_antigravity_editor() ||
        core.antigravity->sweep_requested.exchange(true))
        return;
    core.tasks.spawn("antigravity sweep", [&core] {
        const auto turn = core.antigravity->sweep_turn.acquire();
        // Cleared once the turn is held but before the survey reads anything. A request that comes
        // during the survey then gets a sweep of its own; if the flag were cleared afterwards, a
        // change that this survey had already read past would be missed.
        core.antigravity->sweep_requested = false;
        sweep(core);
    });
}

}  // namespace pelko::antigravity
