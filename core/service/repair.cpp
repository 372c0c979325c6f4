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
#include "core/store/cards.h"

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

/// True when the card was given a notice's form.
bool repair_finished_card(CoreState& state, Card& card) {
    CardState& cards = state.cards;
    if (cards.notices.contains(card.id)) {
        card.summarising.reset();
        return false;
    }

    const auto message = last_message(state, card);
    if (message && !cards.records.contains(card.id)) {
        if (auto adopted = readings::adopt_legacy_card(card, *message))
            cards.records[card.id] = *std::move(adopted);
    }
    if (auto* record = lookup(cards.records, card.id)) {
        if (!message || record->digest != messages::short_text_hash(*message)) return false;
        cards.text_hashes[card.id] = card_text_hash(*message);
        if (!record->reading && !record->applied)
            record->applied = readings::applied_from_card(card, *message);
    } else if (auto notice = repair_legacy_notice(card, reach_of(state, *card.session_id))) {
        cards.notices[card.id] = *notice;
        return true;
    } else {
        // These match no message, so the card is made anew when its chat is next heard from.
        cards.records[card.id] = {.digest = message ? "legacy-mismatch" : "legacy-no-message"};
    }
    return false;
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

void restore_inflight_reply(CoreState& state, std::string_view chat_id, AgentKind agent,
                            std::string_view text, Timestamp now) {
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
    std::vector<std::string> returning;
    for (auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (Card& card : *cards) {
            if (card.kind == CardKind::Brief && card.routine) {
                restore_report(state, card);
            } else if (card.kind == CardKind::Finished && card.session_id && !card.routine) {
                const bool became_notice = repair_finished_card(state, card);
                note_restart(state, card);
                if (became_notice && cards == &state.store.skipped) returning.push_back(card.id);
            }
        }
    }
    // What was put off as an agent's message is a notice now, which the deck shows again.
    auto back = take_cards_if(state.store.skipped,
                              [&](const Card& card) { return contains(returning, card.id); });
    for (Card& card : back) {
        card.return_at.reset();
        state.store.deck.push_back(std::move(card));
    }
}

}  // namespace pelko::service
