#include "core/agents/codex/turns.h"

#include <ranges>

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/codex/rollout_facts.h"
#include "core/agent_files/thread_items.h"
#include "core/agents/codex/approvals.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/protocol.h"
#include "core/agents/codex/state.h"
#include "core/follow_ups/delivery.h"
#include "core/messages/tools.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/state.h"
#include "core/sessions/upcalls.h"

namespace pelko::codex {

using follow_ups::Moment;

namespace {

TurnStatus status_of(const json::Value& turn) {
    const auto status = turn["status"].string_or();
    if (status == "failed") return TurnStatus::Failed;
    return status == "interrupted" ? TurnStatus::Interrupted : TurnStatus::Completed;
}

std::string agent_text_of(const LiveChat& chat, const json::Value& turn) {
    if (auto said = codex_agent_text(turn); !said.empty()) return said;
    auto newest_first = chat.items() | std::views::reverse;
    const auto* latest = find_by(newest_first, ThreadRole::Agent, &ThreadItem::role);
    return latest ? latest->text : "";
}

/// Codex's own default may be a model that the account lacks. Then it is asked for another, once.
bool retry_with_another_model(CodexLiveSession& session, std::string_view error) {
    if (session.options.model || session.model_retry_done || session.stop_requested ||
        !session.last_input || !is_model_not_found(error)) {
        return false;
    }
    session.model_retry_done = true;
    session.turn_id.reset();
    // The user's interrupt of the failed turn holds for the one asked for again.
    session.interrupt_due = session.interrupt_requested;
    session.send_request("model/list", json::Object{}, {RequestKind::ModelList});
    return true;
}

/// A follow-up does not overtake what is already on its way.
std::optional<Message> take_follow_up(const LiveChat& chat, Moment moment) {
    const auto& session = chat.session;
    if (session.is_closing || !session.queued.empty() || session.has_pending_steer())
        return std::nullopt;
    auto due = follow_ups::take_due_follow_up(chat.state, chat.id, moment);
    if (!due) return std::nullopt;
    return chat.add_message(ThreadRole::Queued, std::move(due->text));
}

/// Codex drops what a turn that stopped or failed had not yet put before its model: it goes with
/// the next turn, or comes back with the stop. A turn that went its way took the others with it,
/// and so did one that ended after Codex wrote them down, answers as their calls' output and steers
/// as user messages, which the thread's next request carries.
void carry_dropped_words(const LiveChat& chat, const TurnOutcome& outcome,
                         const std::set<sessions::Words::Id>& handed_on) {
    auto& session = chat.session;
    const bool dropped = outcome.was_interrupted() || outcome.status == TurnStatus::Failed;
    std::vector<Message> carried;
    const auto carry_or_deliver = [&](const Message& message) {
        if (dropped && !handed_on.contains(message.words)) {
            carried.push_back(message);
        } else {
            chat.deliver(message);
        }
    };
    for (const auto& given : std::exchange(session.answers, {})) {
        carry_or_deliver(given.message);
    }
    for (const auto& message : std::exchange(session.steered, {})) {
        carry_or_deliver(message);
    }
    session.queued.insert(session.queued.begin(), carried.begin(), carried.end());
}

void end_running_items(std::vector<ThreadItem>& items) {
    for (auto& item : items) {
        if (std::exchange(item.live, std::nullopt) != true) continue;
        if (const auto command = text::strip_prefix(item.text, "Running ")) {
            item.text = fmt::format("{}{}", messages::not_run_prefix, *command);
        }
    }
}

}  // namespace

std::set<sessions::Words::Id> words_handed_on(Core& core, const std::string& chat_id) {
    Path rollout;
    std::vector<GivenMessages> given;
    {
        auto state = core.lock();
        const auto* session = lookup(state->codex->live, chat_id);
        const auto* record = state->store.sessions.find(chat_id);
        if (!session || !record || !record->transcript) return {};
        rollout = *record->transcript;
        given = session->given(state->sessions->words);
    }
    if (given.empty()) return {};
    const auto looked_for = given | std::views::transform(&GivenMessages::words);
    const std::vector<codex_files::GivenWords> words(looked_for.begin(), looked_for.end());
    std::set<sessions::Words::Id> handed_on;
    for (const auto place :
         run_blocking([&] { return codex_files::words_handed_on(rollout, words); })) {
        for (const auto& message : given[place].messages) handed_on.insert(message.words);
    }
    return handed_on;
}

void handle_turn_completed(const LiveChat& chat, const json::Value& turn,
                           const std::set<sessions::Words::Id>& handed_on) {
    auto& session = chat.session;
    if (turn["id"].is_string() && session.turn_id && turn["id"].as_string() != session.turn_id)
        return;

    const auto reported_error = std::exchange(session.last_error, std::nullopt);
    // Pelko cut short a turn that could not run without a sign-in, which failed so.
    const bool signed_out = std::exchange(session.signed_out, false) && !session.stop_requested;
    const TurnOutcome outcome{
        .status = signed_out ? TurnStatus::Failed : status_of(turn),
        .agent_text = agent_text_of(chat, turn),
        .error = signed_out
                     ? std::string(signed_out_text)
                     : std::string(turn["error"]["message"].string_or(reported_error.value_or(""))),
        .was_cut_short = !signed_out && (session.interrupt_requested || session.stop_requested),
    };
    carry_dropped_words(chat, outcome, handed_on);
    // The turn asked for again carries only its own words; the dropped steers wait for the next.
    if (outcome.status == TurnStatus::Failed &&
        retry_with_another_model(session, outcome.error + ' ' + codex_error_text(turn["error"]))) {
        return;
    }
    const bool goes_on = !session.stop_requested && outcome.status != TurnStatus::Failed &&
                         (outcome.status != TurnStatus::Interrupted || session.interrupt_requested);
    drop_request_cards(chat);
    if (!session.stop_requested) {
        // The stop that they followed was taken back, or went with the turn: they come next here,
        // ahead of any follow-up, which does not overtake what is already on its way.
        std::ranges::move(std::exchange(session.after_stop, {}),
                          std::back_inserter(session.queued));
    }
    if (goes_on) {
        queue_due_follow_up(chat, outcome);
    } else {
        sessions::release_session_notes(chat.state, chat.id);
    }

    end_running_items(chat.items());
    // The chat's own thread says so too, where the user looks next and may type again.
    if (signed_out)
        chat.add_item(ThreadRole::Activity, std::string(agent_files::codex_signed_out_line));
    session.had_turn = true;
    session.turn_running = session.turn_starting = false;
    session.interrupt_requested = session.interrupt_due = false;
    session.turn_id.reset();
    chat.note_activity();

    if (session.stop_requested) chat.return_after_stop(std::exchange(session.queued, {}));
    if (!session.queued.empty()) {
        chat.start_queued_turn();
        chat.set_state(SessionState::Working);
    } else if (session.has_pending_steer()) {
        session.turn_outcome = outcome;
        if (session.stop_requested) session.begin_close();
        chat.set_state(SessionState::Working);
    } else {
        conclude_turn(chat, outcome);
    }
    chat.settle_queued_items();
}

bool queue_due_follow_up(const LiveChat& chat, const TurnOutcome& outcome) {
    auto message =
        take_follow_up(chat, outcome.was_cut_short ? Moment::Interrupted : Moment::TurnEnd);
    if (message) chat.session.queued.push_back(*message);
    return message.has_value();
}

void steer_due_follow_up(const LiveChat& chat) {
    if (!chat.session.takes_notes()) return;
    if (auto message = take_follow_up(chat, Moment::Step)) chat.steer_turn(*std::move(message));
}

/// A routine's run that the turn cut short did not run; one that failed ran, and says why.
bool settle_routine_turn(const LiveChat& chat, const TurnOutcome& outcome) {
    if (outcome.status == TurnStatus::Failed) {
        using sessions::RunEnding;
        const sessions::RunEnd end{.ending = is_sign_in_error(outcome.error) ? RunEnding::SignedOut
                                                                             : RunEnding::Failed};
        return sessions::end_routine_turn(chat.core, chat.state, chat.id, outcome.error, end,
                                          chat.now);
    }
    if (outcome.was_interrupted()) {
        return sessions::settle_routine_chat(chat.core, chat.state, chat.id, std::nullopt,
                                             stopped_run_reason, chat.now);
    }
    return false;
}

void conclude_turn(const LiveChat& chat, const TurnOutcome& outcome) {
    if (settle_routine_turn(chat, outcome)) {
        chat.set_state(outcome.was_interrupted() ? SessionState::Idle : SessionState::Finished);
    } else if (outcome.status == TurnStatus::Failed) {
        post_failure(chat.state, chat.id,
                     {turn_failed_title, failure_summary(outcome.error), deck::Replies::Possible},
                     chat.now);
        chat.set_state(SessionState::Finished);
    } else if (outcome.was_interrupted()) {
        chat.set_state(SessionState::Idle);
    } else {
        chat.state.chats.last_messages[std::string(chat.id)] = outcome.agent_text;
        sessions::finish_turn(chat.core, chat.state, chat.id, outcome.agent_text, std::nullopt,
                              chat.now);
    }
    if (chat.session.is_spent()) chat.close();
}

bool conclude_kept_turn(const LiveChat& chat) {
    const auto outcome = std::exchange(chat.session.turn_outcome, std::nullopt);
    if (outcome) conclude_turn(chat, *outcome);
    return outcome.has_value();
}

}  // namespace pelko::codex
