/*
 * Keeps track of which chats another agent started, and quiets those that turn out to be such
 * helper runs. `store.helpers` has three cases: no entry means that the chat is not judged yet, an
 * entry with `started_by` is a helper run, and an entry without it is a chat that stays one. A
 * hook's origin comes in through `promote_helper_run`, which passes a chat without an entry on to
 * `process_origin_event` and may itself turn a helper run into a chat. Each change of this mark
 * goes through `set_started_by`.
 */
#include "core/sessions/helper_runs.h"

#include <unistd.h>

#include "base/json/codec.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/state.h"
#include "core/state/chat_filter.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::sessions {
namespace {

void set_started_by(Store& store, std::string_view chat_id, std::optional<AgentKind> runner,
                    Timestamp now) {
    // A null `runner` still writes an entry. That entry is what keeps a promoted chat from being
    // judged a helper run again.
    store.helpers[std::string(chat_id)] = {.started_by = runner, .at = rfc3339_ms(now)};
    if (auto* record = store.sessions.find(chat_id)) record->session.started_by = runner;
    apply_session_record(store, chat_id);
}

bool has_users_interest(const CoreState& state, std::string_view chat_id) {
    const auto* hook = lookup(state.sessions->hooks, chat_id);
    return state.store.pins.contains(chat_id) || (hook && hook->has_pending()) ||
           deck::held_card_of(state.store, chat_id);
}

void withdraw_passing_cards(CoreState& state, std::string_view chat_id) {
    // Ids are copied before any card goes, since withdrawing cards changes the deck that the
    // pointers lead into.
    std::vector<std::string> card_ids;
    for (const Card* card : cards_for_session(state.store, chat_id)) {
        if (!card_flag_lookup(state.cards, *card)) card_ids.push_back(card->id);
    }
    for (const auto& card_id : card_ids) withdraw_card(state, card_id);
}

void stop_asking_for_attention(Store& store, std::string_view chat_id, Timestamp now) {
    const auto* record = store.sessions.find(chat_id);
    if (!record) return;
    // Only the two states that call for the user change: `NeedsYou` becomes `Working`, and
    // `Finished` becomes `Idle`. Any other state stays as it is.
    if (record->session.state == SessionState::NeedsYou) {
        set_session_state(store, chat_id, SessionState::Working, now);
    } else if (record->session.state == SessionState::Finished) {
        set_session_state(store, chat_id, SessionState::Idle, now);
    }
}

}  // namespace

bool is_helper_run(const Store& store, std::string_view chat_id) {
    const auto* helper = lookup(store.helpers, chat_id);
    return helper && helper->started_by;
}

bool promote_helper_run(CoreState& state, AgentKind agent, std::string_view chat_id,
                        const HookOrigin& origin, Attendance attendance, Timestamp now) {
    if (is_app_run(state, chat_id)) return false;
    const auto below_us = hook_origin_with_pid(origin, std::uint32_t(::getpid()));
    if (!state.store.helpers.contains(chat_id)) {
        // Without a verdict nothing is written, so the chat's next hook is judged afresh.
        const auto verdict = hook_origin_kind(agent, below_us, attendance);
        return verdict && process_origin_event(state, chat_id, agent, *verdict, now);
    }
    // Promotion needs all three: the chat is a helper run now, a person attends it, and no agent
    // is found among the processes above it.
    if (!is_helper_run(state.store, chat_id) || attendance != Attendance::Attended ||
        runner_of(process_origin_kind(agent, below_us.ancestors))) {
        return false;
    }
    set_started_by(state.store, chat_id, std::nullopt, now);
    log_line("pelko: helper run promoted to chat (interactive): session={} agent={}", chat_id,
             json::name_of(agent));
    return true;
}

bool process_origin_event(CoreState& state, std::string_view chat_id, AgentKind agent,
                          const OriginVerdict& verdict, Timestamp now) {
    const auto* known = lookup(state.store.helpers, chat_id);
    // A chat once promoted is refused here for good, and the same runner told again changes
    // nothing. A different runner goes on and replaces the one noted.
    if (known && (!known->started_by || known->started_by == verdict.runner)) return false;
    // Asked before anything is changed. A pin, a pending reply or note, or a held answer leaves
    // the chat without a new mark, so a later hook may raise the question again.
    if (has_users_interest(state, chat_id)) return false;

    set_started_by(state.store, chat_id, verdict.runner, now);
    log_line("pelko: helper run: session={} agent={} started_by={} signals={}", chat_id,
             json::name_of(agent), json::name_of(verdict.runner),
             text::join(verdict.evidence, ","));

    withdraw_passing_cards(state, chat_id);
    if (auto* hook = lookup(state.sessions->hooks, chat_id)) {
        hook->dismiss_stop_hook();
        // Left set, this flag would let `chat_stop_state` make the chat replyable again as soon as
        // a Stop hook waits.
        hook->set_aside = false;
    }
    if (agent == AgentKind::Claude) set_replyable(state, chat_id, false);
    stop_asking_for_attention(state.store, chat_id, now);
    return true;
}

bool take_over_helper_run(Store& store, std::string_view chat_id, std::string_view why,
                          Timestamp now) {
    // This also turns away a chat that has no entry yet. It gets none here, so its origin can
    // still be judged later.
    if (!is_helper_run(store, chat_id)) return false;
    set_started_by(store, chat_id, std::nullopt, now);
    log_line("pelko: helper run promoted to chat ({}): session={}", why, chat_id);
    return true;
}

}  // namespace pelko::sessions
