#include "core/service/shut_down.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/antigravity/cli/lifetime.h"
#include "core/agents/antigravity/editor/chats.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/shut_down.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/follow_ups/delivery.h"
#include "core/replies/send.h"
#include "core/service/repair.h"
#include "core/sessions/held_words.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/state.h"
#include "core/state/persist_queue.h"
#include "core/store/answer_rules.h"
#include "core/store/answers.h"

namespace pelko::service {
namespace {

constexpr Duration confirmation_wait = 2s;

/// There is no time left for the request's next question: the agent asks in its own way, and the
/// plain answer that lets it do so carries none of what the user wrote.
void leave_questions_to_agent(CoreState& state, sessions::OpenRequest open,
                              const HeldAnswer& held) {
    sessions::deliver_decision(state, std::move(open), sessions::NoDecision{});
    if (const auto text = answer_written_text(held.card, held.answer)) {
        deck::push_notice_card(state, unsent_reply_card(held.card, *text, wall_now()));
    }
}

/// Whether the agent's own input took the words, and it has yet to show that it read them.
bool is_being_sent(const CoreState& state, std::optional<sessions::Words::Id> words) {
    const auto* entry = words ? state.sessions->words.find(*words) : nullptr;
    return entry && entry->stage == sessions::Words::Stage::Sending;
}

void answer_request(Core& core, LockedState state, sessions::OpenRequest open,
                    const HeldAnswer& held) {
    const auto decision = sessions::decide_request(open.request, held.card, held.answer);
    if (!decision) {
        if (open.words) state->sessions->words.give_back(state, *open.words, deck::closed_reason);
        leave_questions_to_agent(state, std::move(open), held);
        return sessions::hand_on_held_words(state, held.words);
    }
    auto deliveries = sessions::deliver_card_answer(state, std::move(open), *decision, held.card,
                                                    held.answer, held.words);
    sessions::hand_on_held_words(state, held.words);
    state.unlock();
    with_timeout(confirmation_wait, [&] {
        for (auto& delivery : deliveries) delivery.wait();
        // What does not show in time comes back as the agents are let go.
        auto relocked = core.lock();
        relocked.wait_until([&] { return !is_being_sent(relocked, held.words); });
    });
}

void send_held_reply(Core& core, LockedState state, const HeldAnswer& held) {
    const auto text = answer_reply_text(held.card, held.answer);
    if (!text || !held.card.session_id) {
        // No road takes the answer on as Pelko closes: what the user wrote on it comes back.
        if (held.words) state->sessions->words.give_back(state, *held.words, deck::closed_reason);
        return;
    }
    const auto& chat_id = *held.card.session_id;
    // The words stay in the record while the agent takes them; what it did not take comes back.
    std::optional<sessions::Words::Entry> unsent;
    if (antigravity::sends_last_reply(state, chat_id)) {
        unsent = antigravity::send_last_reply(core, state, held.card, *text, held.words,
                                              confirmation_wait);
    } else if (codex::queues_last_reply(state, chat_id)) {
        unsent = codex::queue_last_reply(core, state, held.card, *text, held.words);
    } else {
        sessions::hand_on_held_words(state, held.words);
        unsent = sessions::Words::Entry{.text = *text, .reason = std::string(deck::closed_reason)};
    }
    if (unsent) {
        deck::push_notice_card(
            state, unsent_reply_card(held.card, unsent->text, wall_now(), unsent->reason));
        publish_core_change(core, state);
    }
}

void give_back_hook_texts(CoreState& state, Timestamp now) {
    // The agent asked for these, or was refused with them, and whether their answers will still be
    // read is unknown.
    auto& words = state.sessions->words;
    std::vector<sessions::Words::Id> in_hooks;
    for (const auto& [id, entry] : words.entries()) {
        if (entry.stage == sessions::Words::Stage::InHooks) in_hooks.push_back(id);
    }
    for (const auto id : in_hooks) {
        const auto sent = *words.settle(id);
        const auto* record = state.store.sessions.find(sent.chat_id);
        const auto agent = record ? record->session.agent : AgentKind::Claude;
        restore_inflight_reply(state, sent.chat_id, agent, sent.text, now,
                               sent.answered ? &*sent.answered : nullptr);
    }
    sessions::give_back_stray_held_words(state);
    for (auto& [chat_id, hook] : state.sessions->hooks) {
        const auto unsent = sessions::take_pending_words(state, hook);
        if (!unsent || text::is_blank(unsent->text)) continue;
        auto notice = deck::reply_failed_card(chat_id, deck::closed_reason, unsent->text, now);
        if (unsent->answered) deck::card_live_fields(notice, *unsent->answered);
        deck::push_notice_card(state, std::move(notice));
        deck::redeliver_for_chat(state, chat_id);
    }
}

}  // namespace

namespace {

void carry_out(Core& core) {
    auto state = core.lock();
    auto held = take_held_full(state->store);
    if (!held) return;
    held->answer = sessions::with_held_words(state, std::move(held->answer), held->words);
    if (held->answer.action == "skip") return settle_skip(state->store, held->card);
    if (held->card.kind == CardKind::Setup) return;
    if (held->card.non_blocking == true) {
        codex::answer_desktop_question(core, state, held->card, held->answer, wall_now(),
                                       held->words);
        return sessions::hand_on_held_words(state, held->words);
    }
    if (auto open = sessions::take_open_request(state, held->card.id)) {
        return answer_request(core, std::move(state), *std::move(open), *held);
    }
    send_held_reply(core, std::move(state), *held);
}

}  // namespace

void carry_out_held_answer(Core& core) {
    const auto deadline = steady_now() + confirmation_wait;
    carry_out(core);
    // A denial's message that Pelko's own Claude Code had before the quit may be on its way to its
    // model: it is given the rest of the same time to show, rather than come back as not sent.
    with_deadline(deadline, [&] {
        auto state = core.lock();
        state.wait_until([&] { return !claude::awaits_written_denials(state); });
    });
}

void save_and_let_agents_go(Core& core) {
    core.lock()->shutting_down = true;
    // Before any words come back: what Codex has handed on to its model is delivered.
    codex::end_app_servers_given_words(core);
    auto state = core.lock();
    // An answer on its way to the tool is delivered or comes back, whichever its write tells.
    antigravity::await_cli_answers_written(state);
    follow_ups::hand_follow_ups_being_sent_to_their_roads(state);
    // Before the chats' own processes go, which give back what they were handed.
    replies::return_card_replies(state, wall_now());
    // Pelko's own Claude Code ends before it can show that it wrote these down: the start after
    // looks for them in the chats' transcripts, as after a kill.
    claude::keep_unconfirmed_denials(state);
    claude::abandon_own_processes(core, state);
    give_back_hook_texts(state, wall_now());
    auto codex_unconfirmed = codex::take_words_unconfirmed(state);
    std::ranges::move(codex::take_texts_being_queued(state), std::back_inserter(codex_unconfirmed));
    for (const auto& sent : codex_unconfirmed) {
        restore_inflight_reply(state, sent.chat_id, AgentKind::Codex, sent.text, wall_now(),
                               sent.answered ? &*sent.answered : nullptr);
    }
    codex::let_codex_chats_go(state, wall_now());
    auto antigravity_unconfirmed = antigravity::abandon_cli_turns(state);
    antigravity::give_back_waiting_replies(state);
    std::ranges::move(antigravity::take_replies_in_flight(state),
                      std::back_inserter(antigravity_unconfirmed));
    for (const auto& sent : antigravity_unconfirmed) {
        restore_inflight_reply(state, sent.chat_id, AgentKind::Antigravity, sent.text, wall_now(),
                               sent.answered ? &*sent.answered : nullptr);
    }
    // What was written on the questions of a request that waits for its next answer goes nowhere.
    for (const auto& [card_id, open] : state->sessions->open_requests) {
        if (open.words) state->sessions->words.give_back(state, *open.words, deck::closed_reason);
    }
    core.persist_queue->seal(state);

    state->sessions->open_requests.clear();
    state->sessions->hooks.clear();
    state->changed.notify_all();
}

}  // namespace pelko::service
