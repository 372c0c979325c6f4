#include "core/agents/codex/shut_down.h"

#include "base/text.h"
#include "base/utility.h"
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
    // A text on its way to the app-server that it started comes back once, with that one's.
    std::vector<std::pair<std::string, std::string>> given_back;
    for (const auto& [chat_id, session] : codex.live) {
        for (auto& message : session.unsent_messages())
            given_back.emplace_back(chat_id, std::move(message.text));
    }
    for (const auto& [chat_id, session] : std::exchange(codex.live, {})) {
        if (auto* record = state.store.sessions.find(chat_id)) {
            record->app_driven = false;
            record->closed = true;
        }
        give_back(chat_id, joined_texts(session.unsent_messages()),
                  state.owned.codex_thread_ids.contains(chat_id));
    }
    for (const auto& [chat_id, entry] : codex.questions) {
        std::vector<Message> replies;
        for (const auto& question : entry.questions)
            replies.push_back({question.reply.value_or("")});
        give_back(chat_id, joined_texts(replies));
    }
    for (const auto& chat_id : std::views::keys(codex.hooks))
        give_back(chat_id, take_hook_note(state, chat_id).value_or(""));
    codex.hooks.clear();
    for (const auto id : std::exchange(codex.in_transit, {})) {
        const auto sent = state.sessions->words.settle(id);
        if (sent && !contains(given_back, std::pair{sent->chat_id, sent->text}))
            give_back(sent->chat_id, sent->text);
    }
}

}  // namespace pelko::codex
