#include "core/agents/codex/notices.h"

#include "base/ids.h"
#include "core/messages/gist.h"

namespace pelko::codex {

std::string failure_summary(std::string_view said) {
    auto [headline, detail] = messages::finished_turn_summary(said);
    return detail ? fmt::format("{} {}", headline, *detail) : headline;
}

void post_failure(CoreState& state, std::string_view chat_id, Failure failure, Timestamp now) {
    auto card = deck::finished_turn_card(new_record_id("c"), now, chat_id, "", failure.replies);
    card.agent = AgentKind::Codex;
    card.title = failure.title;
    card.body = std::move(failure.detail);
    deck::push_card(state, std::move(card), failure.fate);
}

void post_unsent_text(CoreState& state, std::string_view chat_id, std::string_view reason,
                      std::string_view text, Timestamp now, deck::Replies replies) {
    auto card = deck::reply_failed_card(chat_id, reason, text, now);
    card.agent = AgentKind::Codex;
    if (replies == deck::Replies::Possible) deck::make_reply_card(card);
    deck::push_card(state, std::move(card), deck::OnNextTurn::Keep);
}

}  // namespace pelko::codex
