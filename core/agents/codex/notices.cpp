/*
 * Makes the cards that report a failed Codex turn or give back words that did not get through, and
 * pushes them to the deck. A returned text goes on a notice of its own, while one that answered a
 * card is posted together with that card. Words are looked up in the session's record by id and
 * leave it when they are settled, so whatever needs the answered card has to read it before that.
 */
#include "core/agents/codex/notices.h"

#include "base/ids.h"
#include "base/text.h"
#include "core/deck/finished_cards.h"
#include "core/messages/gist.h"
#include "core/sessions/state.h"

namespace pelko::codex {

namespace {

/// A notice that gives words back as Codex's, with a reply button where its chat takes a reply.
Card codex_notice(Card notice, deck::Replies replies) {
    notice.agent = AgentKind::Codex;
    if (replies == deck::Replies::Possible) deck::make_reply_card(notice);
    return notice;
}

}  // namespace

std::string failure_summary(std::string_view said) {
    auto [headline, detail] = messages::finished_turn_summary(said);
    return detail ? fmt::format("{} {}", headline, *detail) : headline;
}

void post_failure(CoreState& state, std::string_view chat_id, Failure failure, Timestamp now) {
    auto card = deck::finished_turn_card(new_record_id("c"), now, chat_id, "", failure.replies);
    card.agent = AgentKind::Codex;
    card.title = failure.title;
    // Moves only the detail out of `failure`; the answered card and the fate are still read below.
    card.body = std::move(failure.detail);
    // A turn that could not run, such as one that wanted Codex's sign-in first, waits for the
    // user to act; so its chat needs them on every list, not only on its card.
    card.level = CardLevel::NeedsYou;
    if (failure.answered) deck::card_live_fields(card, *failure.answered);
    deck::push_card(state, std::move(card), failure.fate);
}

void post_unsent_text(CoreState& state, std::string_view chat_id, std::string_view reason,
                      std::string_view text, Timestamp now, deck::Replies replies) {
    deck::push_card(state,
                    codex_notice(deck::reply_failed_card(chat_id, reason, text, now), replies),
                    deck::OnNextTurn::Keep);
}

void post_unsent_entry(CoreState& state, const sessions::Words::Entry& entry,
                       std::string_view reason, Timestamp now, deck::Replies replies) {
    // A reply to a card is posted with that card even when its text is blank, and `replies` plays
    // no part in it. A blank text that answered nothing posts no card.
    if (entry.answered) {
        deck::post_undelivered_reply(state, entry.chat_id, reason, entry.text, now,
                                     &*entry.answered);
    } else if (!text::is_blank(entry.text)) {
        post_unsent_text(state, entry.chat_id, reason, entry.text, now, replies);
    }
}

void post_unconfirmed_entry(CoreState& state, const sessions::Words::Entry& entry,
                            std::string_view reason, Timestamp now, deck::Replies replies) {
    // Blank words are dropped here even if they answered a card, unlike in post_unsent_entry.
    if (text::is_blank(entry.text)) return;
    auto card =
        codex_notice(deck::reply_unconfirmed_card(entry.chat_id, reason, entry.text, now), replies);
    if (entry.answered) deck::card_live_fields(card, *entry.answered);
    deck::push_card(state, std::move(card), deck::OnNextTurn::Keep);
}

void give_back_card_replies(CoreState& state, const std::vector<Message>& messages,
                            std::string_view reason, deck::Replies replies) {
    auto& words = state.sessions->words;
    for (const auto& message : messages) {
        const auto* entry = words.find(message.words);
        // Checked before settling, so that plain messages stay in the record for the caller.
        // Messages whose words are no longer there are passed over.
        if (!entry || !entry->answered) continue;
        post_unsent_entry(state, *words.settle(message.words), reason, wall_now(), replies);
    }
}

void give_back_messages(CoreState& state, std::string_view chat_id,
                        const std::vector<Message>& messages, std::string_view reason,
                        deck::Replies replies) {
    const auto now = wall_now();
    // Has to come before settle_texts, which would otherwise take the card replies in with the
    // rest and lose their cards. Of three messages of which the second answered a card, that one
    // gets its own notice, and the first and third share another.
    give_back_card_replies(state, messages, reason, replies);
    if (const auto text = settle_texts(state.sessions->words, messages); !text.empty()) {
        post_unsent_text(state, chat_id, reason, text, now, replies);
    }
}

std::optional<Card> answered_card(const sessions::Words& words,
                                  const std::vector<Message>& messages) {
    // Looks in the record, so call it before the messages are settled. It gives a copy of the
    // card, which stays valid after the entry is gone.
    for (const auto& message : messages) {
        const auto* entry = words.find(message.words);
        if (entry && entry->answered) return entry->answered;
    }
    return std::nullopt;
}

}  // namespace pelko::codex
