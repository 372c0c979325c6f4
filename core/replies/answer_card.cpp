#include "core/replies/answer_card.h"

#include "base/log.h"
#include "core/agents/antigravity/chats.h"
#include "core/agents/claude/own_processes.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/threads.h"
#include "core/deck/finished_cards.h"
#include "core/replies/send.h"
#include "core/routines/edits.h"
#include "core/sessions/answered_agents.h"
#include "core/sessions/helper_runs.h"
#include "core/sessions/hook_chats.h"
#include "core/sessions/open_requests.h"
#include "core/sessions/state.h"
#include "core/setup/answers.h"
#include "core/setup/phone_test.h"
#include "core/store/answer_rules.h"

namespace pelko::replies {
namespace {

/// What stands behind a card.
enum class Addressee {
    OpenRequest,    ///< An agent that waits for a decision, on the routes that it left.
    CodexQuestion,  ///< A question that Codex asked while it went on working.
    Antigravity,    ///< A chat of either of its forms, whatever the card asks.
    Chat,           ///< A chat that takes a message.
    Setup,          ///< Pelko's own first-run set-up.
    FailedRoutine,  ///< A routine's run that did not start or did not finish.
};

Addressee addressee_of(const CoreState& state, const Card& card) {
    if (card.kind == CardKind::Setup) return Addressee::Setup;
    if (card.routine && card.routine->failed) return Addressee::FailedRoutine;
    if (antigravity::is_antigravity_card(state, card)) return Addressee::Antigravity;
    if (card.non_blocking == true) return Addressee::CodexQuestion;
    if (card_takes_replies(card)) return Addressee::Chat;
    return Addressee::OpenRequest;
}

/// Whether the card's chat has no process that listens, and Pelko may start one. A chat of which
/// Pelko has no record, as after a restart, is first looked for among its agent's files.
bool must_be_resumed(const CoreState& state, const Card& card) {
    const auto& chat_id = *card.session_id;
    const auto* record = state.store.sessions.find(chat_id);
    return !record || record->closed ||
           claude::own_process(state, chat_id) == claude::OwnProcess::Ending;
}

/// Takes the first way in which the chat can be reached. The error is for the user. Words that the
/// undo window held (`words`) go on to the chat's own input as that same entry.
Result<void> deliver_reply(Core& core, CoreState& state, const Card& card, const std::string& text,
                           Timestamp now, std::optional<sessions::Words::Id> words) {
    const auto& chat_id = *card.session_id;
    if (claude::own_process(state, chat_id) == claude::OwnProcess::Listening) {
        // The process takes over the held words, which keep the card that they answer.
        claude::send_note_process(core, state, chat_id, text, SendMode::NextStep, words);
        return {};
    }
    if (card.agent == AgentKind::Codex || codex::is_codex_chat(state, chat_id) ||
        must_be_resumed(state, card)) {
        if (words && state.sessions->words.find(*words)) {
            send_card_reply(core, state, *words, now);
        } else {
            send_card_reply(core, state, card, text, now);
        }
        return {};
    }
    TRY(sessions::send_card_reply_by_hooks(state, chat_id, text, now, &card));
    // Should its agent end before the next step that the reply waits for, it comes back then.
    sessions::follow_agent_of_waiting_words(core, state, chat_id);
    return {};
}

void reply_to_chat(Core& core, CoreState& state, const Card& card, const Answer& answer,
                   Timestamp now, std::optional<sessions::Words::Id> words) {
    // A card that offers no reply sends nothing by itself; words that were typed all the same
    // still go.
    const auto text = answer_sent_reply(card, answer);
    if (!text || !card.session_id) return;
    const auto& chat_id = *card.session_id;

    sessions::take_over_helper_run(state.store, chat_id, "card reply", now);
    if (const auto sent = deliver_reply(core, state, card, *text, now, words); !sent) {
        erase_id(state.chats.last_messages, chat_id);
        deck::post_undelivered_reply(state, chat_id, sent.error().message, *text, now, &card);
    }
}

/// "Try again" starts the routine anew; how that goes is the routine's own to tell.
void retry_routine(Core& core, const Card& card, const Answer& answer) {
    if (answer.action != "primary") return;
    core.tasks.spawn("routine retry", [&core, id = card.routine->id] {
        if (auto started = routines::core_run_routine(core, id); !started) {
            log_line("pelko: routine {} did not start again: {}", id, started.error());
        } else {
            log_line("pelko: routine {} tried again", id);
        }
    });
}

}  // namespace

void answer_card(Core& core, CoreState& state, const Card& card, const Answer& answer,
                 Timestamp now, std::optional<sessions::Words::Id> words) {
    if (setup::note_phone_test_answer(state, card, answer, now)) return;
    switch (addressee_of(state, card)) {
        case Addressee::OpenRequest:
            return sessions::answer_open_request(core, state, card, answer, now, words);
        case Addressee::CodexQuestion:
            return codex::answer_desktop_question(core, state, card, answer, now, words);
        case Addressee::Antigravity:
            return antigravity::reply_to_antigravity(core, state, card, answer, words);
        case Addressee::Chat:
            return reply_to_chat(core, state, card, answer, now, words);
        case Addressee::Setup:
            return setup::answer_setup_card(core, state, card, answer);
        case Addressee::FailedRoutine:
            return retry_routine(core, card, answer);
    }
}

}  // namespace pelko::replies
