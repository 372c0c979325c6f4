#include "core/agents/codex/shut_down.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agents/codex/desktop_questions.h"
#include "core/agents/codex/hook_notes.h"
#include "core/agents/codex/notices.h"
#include "core/agents/codex/program.h"
#include "core/agents/codex/state.h"
#include "core/agents/codex/threads.h"
#include "core/deck/finished_cards.h"
#include "core/sessions/state.h"

namespace pelko::codex {

namespace {

constexpr auto last_reply_timeout = 2s;

}  // namespace

bool queue_last_reply(Core& core, const std::string& chat_id, std::string text) {
    auto state = core.lock();
    const auto* record = state->store.sessions.find(chat_id);
    if (!record || record->session.agent != AgentKind::Codex || record->app_driven ||
        record->closed || state->owned.codex.contains(chat_id) ||
        (!record->interjectable && state->owned.codex_thread_ids.contains(chat_id))) {
        return false;
    }
    const QueuedMessage message{thread_id_of(state, chat_id), std::move(text), record->session.cwd};
    state.unlock();
    return run_codex_queue(core, message, last_reply_timeout).has_value();
}

void let_codex_chats_go(CoreState& state, Timestamp now) {
    const auto give_back = [&](const std::string& chat_id, std::string_view text,
                               bool has_thread = true) {
        if (text::is_blank(text)) return;
        post_unsent_text(state, chat_id, deck::closed_reason, text, now,
                         has_thread ? deck::Replies::Possible : deck::Replies::Impossible);
    };
    auto& codex = *state.codex;
    auto& words = state.sessions->words;
    for (const auto& [chat_id, session] : std::exchange(codex.live, {})) {
        if (auto* record = state.store.sessions.find(chat_id)) {
            record->app_driven = false;
            record->closed = true;
        }
        const bool has_thread = state.owned.codex_thread_ids.contains(chat_id);
        give_back_card_replies(state, session.unsent_messages(), deck::closed_reason,
                               has_thread ? deck::Replies::Possible : deck::Replies::Impossible);
        give_back(chat_id, settle_texts(words, session.unsent_messages()), has_thread);
    }
    for (const auto& chat_id : std::views::keys(codex.questions)) {
        const auto replies = take_all_question_replies(state, chat_id);
        if (const auto sent = replies ? words.settle(*replies) : std::nullopt) {
            post_unsent_entry(state, *sent, deck::closed_reason, now);
        }
    }
    for (const auto& chat_id : std::views::keys(codex.hooks))
        give_back(chat_id, take_hook_note(state, chat_id).value_or(""));
    codex.hooks.clear();
    for (const auto id : std::exchange(codex.in_transit, {})) {
        if (const auto sent = words.settle(id))
            post_unsent_entry(state, *sent, deck::closed_reason, now);
    }
}

}  // namespace pelko::codex
