#include "core/service/repair.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/deck/cards.h"
#include "core/deck/finished_cards.h"
#include "core/deck/turn_card.h"
#include "core/messages/prose.h"
#include "core/readings/legacy_cards.h"
#include "core/service/legacy_notice.h"
#include "core/store/answer_rules.h"

namespace pelko::service {
namespace {

std::optional<std::string> last_message(const CoreState& state, const Card& card) {
    const auto* saved =
        card.session_id ? lookup(state.chats.last_messages, *card.session_id) : nullptr;
    return saved ? text::non_empty(*saved) : std::nullopt;
}

/// Pelko can resume the chats that it started, whatever became of their processes.
Reach reach_of(const CoreState& state, std::string_view chat_id) {
    return state.owned.find(chat_id) ? Reach::Resumable : Reach::Lost;
}

void restore_report(CoreState& state, const Card& card) {
    auto source = last_message(state, card);
    if (!source) source = text::non_empty(card.body);
    if (source) state.cards.text_hashes[card.id] = card_text_hash(*source);
}

void repair_finished_card(CoreState& state, Card& card) {
    CardState& cards = state.cards;
    if (cards.notices.contains(card.id)) return card.summarising.reset();

    const auto message = last_message(state, card);
    if (message && !cards.records.contains(card.id)) {
        if (auto adopted = readings::adopt_legacy_card(card, *message))
            cards.records[card.id] = *std::move(adopted);
    }
    if (auto* record = lookup(cards.records, card.id)) {
        if (!message || record->digest != messages::short_text_hash(*message)) return;
        cards.text_hashes[card.id] = card_text_hash(*message);
        if (!record->reading && !record->applied)
            record->applied = readings::applied_from_card(card, *message);
    } else if (auto notice = repair_legacy_notice(card, reach_of(state, *card.session_id))) {
        cards.notices[card.id] = *notice;
    } else {
        // These match no message, so the card is made anew when its chat is next heard from.
        cards.records[card.id] = {.digest = message ? "legacy-mismatch" : "legacy-no-message"};
    }
}

void note_restart(const CoreState& state, Card& card) {
    if (reach_of(state, *card.session_id) == Reach::Resumable) return;
    const bool offers_resend = card.title == deck::undelivered_title && card.allow_note;
    if (!state.cards.records.contains(card.id) && !offers_resend) return;
    deck::mark_card_done(card);
    card.pelko_note = deck::restarted_notice;
}

}  // namespace

Card unsent_reply_card(const Card& answered, std::string_view text, Timestamp now) {
    Card notice = deck::reply_failed_card(*answered.session_id, deck::closed_reason, text, now);
    deck::card_live_fields(notice, answered);
    notice.routine = answered.routine;
    if (notice.routine) deck::make_reply_card(notice);
    return notice;
}

void restore_inflight_reply(CoreState& state, std::string_view chat_id,
                            std::optional<AgentKind> agent, std::string_view text, Timestamp now) {
    Card notice =
        deck::reply_failed_card(chat_id, "Check the chat before sending again.", text, now);
    notice.title = "Pelko closed before it could confirm delivery.";
    notice.agent = agent;
    deck::make_reply_card(notice);
    deck::push_card(state, std::move(notice), deck::OnNextTurn::Keep);
}

void restore_held_reply(CoreState& state, const PersistedHeld& held, Timestamp now) {
    const auto text = answer_written_text(held.card, held.answer);
    if (!text || !held.card.session_id) return;
    Card notice = unsent_reply_card(held.card, *text, now);
    if (reach_of(state, *notice.session_id) == Reach::Resumable) deck::make_reply_card(notice);
    deck::push_notice_card(state, std::move(notice));
}

void repair_restored_cards(CoreState& state) {
    for (auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (Card& card : *cards) {
            if (card.kind == CardKind::Brief && card.routine) {
                restore_report(state, card);
            } else if (card.kind == CardKind::Finished && card.session_id && !card.routine) {
                repair_finished_card(state, card);
                note_restart(state, card);
            }
        }
    }
}

}  // namespace pelko::service
