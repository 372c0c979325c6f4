#include "core/agents/claude/hook_turns.h"

#include "base/ids.h"
#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/messages/titles.h"
#include "core/readings/turn_readings.h"
#include "core/sessions/chat_runs.h"
#include "core/sessions/held_words.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/hook_output.h"
#include "core/sessions/live_sessions.h"
#include "core/sessions/prune.h"
#include "core/sessions/state.h"
#include "core/store/answer_rules.h"
#include "core/store/cards.h"
#include "core/store/sessions.h"

namespace pelko::claude {
namespace {

using namespace sessions;

constexpr size_t longest_title_chars = 100;

bool turn_has_ended(const HookState& hook, const HookEvent& event) {
    return !event.prompt_id.empty() && hook.stop_prompt_id == event.prompt_id;
}

/// How Claude Code hands on what a Stop hook that waited in the background wrote as it exited with
/// code 2: as the prompt of the turn that it wakes the agent for, and so also in the transcript.
constexpr std::string_view wake_up_opening =
    "<task-notification>\n<summary>Stop hook feedback</summary>\n</task-notification>\n"
    "<system-reminder>\nStop hook blocking error from command \"Stop\": ";
constexpr std::string_view wake_up_closing = "</system-reminder>";

/// Waking the agent comes back to us as a prompt: the instruction alone, or inside Claude Code's
/// wrapping. A prompt that the user typed is theirs, even where it quotes the instruction.
bool is_our_instruction(std::string_view prompt) {
    auto said = text::trim(prompt);
    const auto wrapped = text::strip_prefix(said, wake_up_opening).and_then([](auto inner) {
        return text::strip_suffix(inner, wake_up_closing);
    });
    if (wrapped) said = text::trim(*wrapped);
    return said == reply_instruction;
}

/// The agent that a reply woke is to ask for it, and the event may be of that agent's process: a
/// second terminal on the chat runs its own turns, which neither take the reply up nor leave it.
bool awaits_question_from(HookState& hook, const HookEvent& event) {
    return hook.awaits_reply_question() && hook.pending_reply()->is_of_woken_run(event.run);
}

void note_new_prompt(CoreState& state, HookState& hook, const HookEvent& event) {
    if (hook.prompt_id == event.prompt_id) return;
    if (!event.prompt_id.empty()) {
        settle_requests(state, event.chat_id, [&](const OpenRequest& open) {
            const auto& request = open.request;
            return request.agent_id.empty() && !request.prompt_id.empty() &&
                   request.prompt_id != event.prompt_id && is_held_by_run_of(request, event);
        });
        const bool is_users_own = !awaits_question_from(hook, event) &&
                                  !is_our_instruction(event.members["prompt"].string_or());
        if (is_users_own && hook.prompt_id) release_session_notes(state, event.chat_id);
    }
    if (awaits_question_from(hook, event)) hook.pending_reply()->woke_up = true;
    hook.reset_hand_overs();
    hook.prompt_id = event.prompt_id.empty() ? new_uuid() : std::string(event.prompt_id);
}

/// The reply that waits out its undo window was meant for the turn before, whether it was given on
/// the turn's card or on a routine's report. A report that was put off stays through the chat's
/// turns, as the new turn leaves it in the deck.
std::optional<std::string> take_held_reply(CoreState& state, std::string_view chat_id) {
    const Card* held = deck::held_card_of(state.store, chat_id);
    if (!held || !card_takes_replies(*held)) return std::nullopt;
    // A report put off, or a card that holds the user's words (a notice that gives them back, or
    // the draft that an answer taken back left), stays for when it comes back: putting it off
    // sends nothing that the typing could overtake.
    const bool stays_put_off =
        state.store.held->answer.action == "skip" &&
        (held->kind != CardKind::Finished || holds_unsent_words(state.cards, *held));
    if (stays_put_off) return std::nullopt;
    auto text = answer_reply_text(*held, sessions::held_answer(state));
    sessions::hand_on_held_words(state, state.store.held->words);
    deck::remove_card(state, held->id);
    return text;
}

/// The user has typed in the agent's own window, so what they wrote here is given back to them.
void return_overtaken_replies(CoreState& state, HookState& hook, const HookEvent& event) {
    // Neither a sub-agent's prompt nor the wake-up that comes back as the agent's prompt is the
    // user's typing: a reply that the undo window holds goes on after the one woken for.
    const bool is_typed =
        !event.is_from_sub_agent() && !is_our_instruction(event.members["prompt"].string_or());
    const bool is_on_its_way = !is_typed || hook.awaits_reply_question();
    const auto pending = is_on_its_way ? std::nullopt : take_pending_words(state, hook);
    const auto held = is_typed ? take_held_reply(state, event.chat_id) : std::nullopt;
    if (!pending && !held) return;

    const auto reason = pending ? deck::typed_first_reason : deck::typed_instead_reason;
    const auto written = pending && held ? pending->text + "\n\n" + *held
                         : pending       ? pending->text
                                         : *held;
    deck::session_ended_card(state, event.chat_id, reason, written, event.now,
                             answered_by(pending));
}

void name_after_prompt(Store& store, SessionRecord& record, std::string_view prompt) {
    if (record.title || is_our_instruction(prompt)) return;
    record.title = text::non_empty(
        messages::title_line(messages::strip_attached_list(prompt), longest_title_chars));
    if (record.title) apply_session_record(store, record.id());
}

/// What was pending when the turn ended, and is not any more.
struct Leftovers {
    std::optional<Words::Entry> lost_reply;
    std::optional<std::string> notice;
};

/// A note that found no tool call becomes a reply. An agent that was told to ask for a reply and
/// did not is told once more.
Leftovers settle_pending(CoreState& state, HookState& hook, const HookEvent& event) {
    if (hook.pending_note()) {
        const auto words = hook.take_pending();
        if (!words) return {.notice = "It had already finished when your stop arrived."};
        hook.pending = PendingReply{.words = *words};
    } else if (awaits_question_from(hook, event)) {
        auto& reply = *hook.pending_reply();
        if (reply.retried) return {.lost_reply = take_pending_words(state, hook)};
        reply.handed_over = false;
        reply.retried = true;
    }
    return {};
}

std::string_view failure_detail(const HookEvent& event) {
    const auto message = text::trim(event.last_message());
    const auto detail = text::trim(text::strip_prefix(message, "API Error:").value_or(message));
    if (!detail.empty()) return detail;

    const auto error = event.members["error"].string_or();
    if (error == "rate_limit") return "It hit a rate limit.";
    if (error == "server_error") return "Claude's service had a problem.";
    if (error == "billing_error") return "There is a billing problem on the account.";
    if (error == "authentication_failed") return "It is not signed in.";
    return "Something went wrong on Claude's side.";
}

void post_failure_card(CoreState& state, const HookEvent& event) {
    deck::clear_turn_cards(state, event.chat_id);
    auto card = deck::reply_route_notice(state, new_record_id("c"), event.now, event.chat_id, "");
    card.title = deck::claude_turn_failed_title;
    card.body = failure_detail(event);
    deck::push_card(state, std::move(card), deck::OnNextTurn::Replace);
    set_session_state(state.store, event.chat_id, SessionState::Finished, event.now);
}

bool is_still_of_interest(const CoreState& state, std::string_view chat_id) {
    const Store& store = state.store;
    return state.chats.follow_ups.contains(chat_id) || !cards_for_session(store, chat_id).empty() ||
           store.pins.contains(chat_id) || session_busy(store, chat_id) ||
           deck::held_card_of(store, chat_id);
}

/// A turn that ends in one terminal while another of the chat's processes is still at work ends
/// that process's turn alone: the chat stays at work, with no card that would offer a reply into
/// it, and what waits for the chat's agent waits for the other. The last turn to end is the chat's.
bool ends_its_runs_turn_alone(CoreState& state, const HookEvent& event) {
    if (event.is_from_sub_agent() || !event.run) return false;
    note_run_works(state, event.chat_id, *event.run, false);
    if (!works_elsewhere(state, event.chat_id, *event.run)) return false;
    hook_state(state, event.chat_id).stop_prompt_id = text::non_empty(event.prompt_id);
    return true;
}

/// A reply may resume the chat, so its last message and its permission mode outlive the session;
/// and the last prompt still tells when it was typed, which the transcript may date later.
void close_hook_state(CoreState& state, const HookEvent& event) {
    auto& hook = hook_state(state, event.chat_id);
    hook.dismiss_stop_hook();
    const auto unsent = take_pending_words(state, hook);
    // A reply on its way stays on record until its hook's answer is written, or comes back.
    if (unsent || state.sessions->words.holds_for(event.chat_id) ||
        is_still_of_interest(state, event.chat_id)) {
        hook = {.permission_mode = std::move(hook.permission_mode),
                .last_prompt = std::move(hook.last_prompt)};
    } else {
        erase_id(state.sessions->hooks, event.chat_id);
        erase_id(state.chats.last_messages, event.chat_id);
    }
    if (unsent) {
        deck::session_ended_card(state, event.chat_id, deck::session_gone_reason, unsent->text,
                                 event.now, answered_by(unsent));
    }
}

/// The Claude desktop application ends a chat's process between turns and still shows the chat.
void forget_host(sessions::State& hosts, std::string_view chat_id) {
    erase_id(hosts.file_states, chat_id);
    erase_id(hosts.spare, chat_id);
    const auto* app = lookup(hosts.agent_apps, chat_id);
    if (app && agent_files::is_claude_desktop_chat(*app)) {
        hosts.desktop_running[std::string(chat_id)] = steady_now();
    } else {
        erase_id(hosts.agent_apps, chat_id);
        erase_id(hosts.desktop_running, chat_id);
    }
}

}  // namespace

bool is_held_by_run_of(const ToolRequest& request, const HookEvent& event) {
    return !request.run || !event.run || request.run == event.run;
}

void settle_own_main_agent_requests(CoreState& state, const HookEvent& event) {
    settle_requests(state, event.chat_id, [&](const OpenRequest& open) {
        return open.request.agent_id.empty() && is_held_by_run_of(open.request, event);
    });
}

bool begin_turn(CoreState& state, const HookEvent& event) {
    auto& hook = hook_state(state, event.chat_id);
    if (turn_has_ended(hook, event)) return false;
    if (!event.is_from_sub_agent()) {
        note_new_prompt(state, hook, event);
        // The wake-up that comes back as a prompt goes on with the turn that a reply began.
        const auto prompt = event.members["prompt"].string_or();
        if (!is_our_instruction(prompt)) {
            hook.goes_on_with_reply = false;
            hook.last_prompt = HeardPrompt{std::string(prompt), event.now};
        }
    }

    deck::clear_turn_cards(state, event.chat_id);
    hook.set_aside = hook.stop_hook.has_value();
    set_replyable(state, event.chat_id, false);
    return_overtaken_replies(state, hook, event);

    auto& record = *state.store.sessions.find(event.chat_id);
    record.closed = false;
    name_after_prompt(state.store, record, event.members["prompt"].string_or());
    set_session_state(state.store, event.chat_id, SessionState::Working, event.now);
    return true;
}

void end_turn(Core& core, CoreState& state, const HookEvent& event) {
    const auto chat_id = event.chat_id;
    if (ends_its_runs_turn_alone(state, event)) {
        state.chats.last_messages[std::string(chat_id)] = event.last_message();
        state.sessions->turns_ended_aside.insert(std::string(chat_id));
        return;
    }
    if (!event.is_from_sub_agent()) {
        erase_id(state.sessions->turns_ended_aside, chat_id);
        release_session_notes(state, chat_id);
    }
    auto& hook = hook_state(state, chat_id);
    if (!event.is_from_sub_agent()) hook.goes_on_with_reply = false;
    const bool ran_a_follow_up = hook.handed_over;
    hook.reset_hand_overs();
    hook.stop_prompt_id = text::non_empty(event.prompt_id);
    state.chats.last_messages[std::string(chat_id)] = event.last_message();
    state.store.sessions.find(chat_id)->dormant = false;

    const auto [lost_reply, notice] = settle_pending(state, hook, event);
    if (lost_reply) {
        deck::session_ended_card(state, chat_id, deck::ended_turn_reason, lost_reply->text,
                                 event.now, answered_by(lost_reply));
    } else if (is_helper_run(state.store, chat_id)) {
        deck::clear_turn_cards(state, chat_id);
        set_session_state(state.store, chat_id, SessionState::Idle, event.now);
    } else {
        finish_turn(core, state, chat_id, event.last_message(), notice, event.now);
    }
    wake_stop_hook_for_reply(state, chat_id, event.now);
    if (ran_a_follow_up) chat_stop_state(state, chat_id, event.now);
}

bool fail_turn(CoreState& state, const HookEvent& event) {
    if (event.is_from_sub_agent()) return false;
    auto& hook = hook_state(state, event.chat_id);
    if (turn_has_ended(hook, event) && !hook.has_pending()) return false;

    if (ends_its_runs_turn_alone(state, event)) {
        settle_own_main_agent_requests(state, event);
        return true;
    }
    erase_id(state.sessions->turns_ended_aside, event.chat_id);
    release_session_notes(state, event.chat_id);
    settle_own_main_agent_requests(state, event);
    hook.stop_prompt_id = text::non_empty(event.prompt_id);
    const auto unsent = take_pending_words(state, hook);
    chat_stop_state(state, event.chat_id, event.now);
    if (unsent) {
        deck::session_ended_card(state, event.chat_id, deck::ended_turn_reason, unsent->text,
                                 event.now, answered_by(unsent));
    } else if (!is_helper_run(state.store, event.chat_id)) {
        post_failure_card(state, event);
    }
    return true;
}

void finish_turn_ended_aside(Core& core, CoreState& state, const HookEvent& event) {
    auto& ended_aside = state.sessions->turns_ended_aside;
    if (!ended_aside.contains(event.chat_id) || works_somewhere(state, event.chat_id)) return;
    erase_id(ended_aside, event.chat_id);
    const auto* record = state.store.sessions.find(event.chat_id);
    const bool is_at_work = record && record->session.state == SessionState::Working;
    if (!is_at_work || is_helper_run(state.store, event.chat_id)) return;
    const auto* message = lookup(state.chats.last_messages.values(), event.chat_id);
    finish_turn(core, state, event.chat_id, message ? *message : "", std::nullopt, event.now);
}

void end_session(Core& core, CoreState& state, const HookEvent& event) {
    erase_id(state.sessions->turns_ended_aside, event.chat_id);
    // A follower of the chat's last run may still wait on a run that has gone on with another chat
    // since: the chat, should it be taken up and left again, is followed afresh.
    erase_id(state.sessions->chats_left_to_runs, event.chat_id);
    settle_main_agent_requests(state, event.chat_id, deck::session_ended_reason);
    release_session_notes(state, event.chat_id);
    close_hook_state(state, event);
    forget_host(*state.sessions, event.chat_id);

    auto& record = *state.store.sessions.find(event.chat_id);
    record.replyable = false;
    record.closed = true;
    if (record.session.state != SessionState::Finished) {
        set_session_state(state.store, event.chat_id, SessionState::Idle, event.now);
    }
    readings::redeliver_and_read(core, state, event.chat_id);
    prune_stale_sessions(state);
}

}  // namespace pelko::claude
