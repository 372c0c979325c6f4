#include "core/service/repair.h"

#include "base/text.h"
#include "base/utility.h"
#include "core/agent_files/antigravity/transcript.h"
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

std::optional<std::string> saved_message(const CoreState& state, const Card& card) {
    const auto* saved =
        card.session_id ? lookup(state.chats.last_messages, *card.session_id) : nullptr;
    return saved ? text::non_empty(*saved) : std::nullopt;
}

/// What the last pass saw of the chat, or else what the Antigravity editor keeps of it.
std::optional<std::string> last_message(const CoreState& state, const Card& card,
                                        const ById<std::string>& antigravity_messages) {
    if (auto saved = saved_message(state, card)) return saved;
    const auto* kept = card.agent == AgentKind::Antigravity && card.session_id
                           ? lookup(antigravity_messages, *card.session_id)
                           : nullptr;
    return kept ? text::non_empty(*kept) : std::nullopt;
}

/// Pelko can resume the chats that it started, whatever became of their processes, but for the
/// Antigravity editor's, which only its bridge reaches.
Reach reach_of(const CoreState& state, std::string_view chat_id) {
    const auto* options = state.owned.find(chat_id);
    const bool is_resumable =
        options && (options->agent != AgentKind::Antigravity || is_agy_cli_id(chat_id));
    return is_resumable ? Reach::Resumable : Reach::Lost;
}

/// Whether Pelko started the chat, the Antigravity editor's included.
bool is_owned(const CoreState& state, std::string_view chat_id) {
    return state.owned.find(chat_id) || state.owned.antigravity_models.contains(chat_id);
}

/// A finished card as an agent's message made it, rather than one of Pelko's own notices.
bool is_turn_card(const Card& card) {
    return card.kind == CardKind::Finished && card.session_id && !card.routine;
}

void restore_report(CoreState& state, const Card& card) {
    auto source = saved_message(state, card);
    if (!source) source = text::non_empty(card.body);
    if (source) state.cards.text_hashes[card.id] = card_text_hash(*source);
}

/// True when the card was given a notice's form.
bool repair_finished_card(CoreState& state, Card& card,
                          const ById<std::string>& antigravity_messages) {
    CardState& cards = state.cards;
    if (cards.notices.contains(card.id)) {
        card.summarising.reset();
        return false;
    }

    const auto message = last_message(state, card, antigravity_messages);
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
    // A notice follows its chat's reach as a turn's card does: the reply it offered was the chat's
    // before Pelko closed.
    const bool follows_reach =
        deck::gives_words_back(card.title) ||
        (card.title == deck::claude_turn_failed_title && state.cards.notices.contains(card.id));
    const bool offers_reply = follows_reach && card.allow_note;
    if (!state.cards.records.contains(card.id) && !offers_reply) return;
    deck::mark_card_done(card);
    card.pelko_note = deck::restarted_notice;
}

}  // namespace

Card unsent_reply_card(const Card& answered, std::string_view text, Timestamp now,
                       std::string_view reason) {
    Card notice = deck::reply_failed_card(*answered.session_id, reason, text, now);
    deck::card_live_fields(notice, answered);
    notice.routine = answered.routine;
    if (notice.routine) deck::make_reply_card(notice);
    return notice;
}

void restore_inflight_reply(CoreState& state, std::string_view chat_id, AgentKind agent,
                            std::string_view text, Timestamp now, const Card* answered) {
    Card notice =
        deck::reply_failed_card(chat_id, "Check the chat before sending again.", text, now);
    notice.title = deck::closed_unconfirmed_title;
    notice.agent = agent;
    if (answered) deck::card_live_fields(notice, *answered);
    deck::make_reply_card(notice);
    deck::push_card(state, std::move(notice), deck::OnNextTurn::Keep);
}

void restore_unsent_reply(CoreState& state, std::string_view chat_id, AgentKind agent,
                          std::string_view text, Timestamp now) {
    Card notice = deck::reply_failed_card(chat_id, deck::closed_reason, text, now);
    notice.agent = agent;
    deck::make_reply_card(notice);
    deck::push_card(state, std::move(notice), deck::OnNextTurn::Keep);
}

void restore_held_reply(CoreState& state, const PersistedHeld& held, Timestamp now) {
    // A note given on a request comes back too: the request ended with its process, but what the
    // user wrote for the agent must not.
    const auto text = answer_written_text(held.card, held.answer);
    if (!text || !held.card.session_id) return;
    Card notice = unsent_reply_card(held.card, *text, now);
    if (is_owned(state, *notice.session_id)) deck::make_reply_card(notice);
    deck::push_notice_card(state, std::move(notice));
}

ById<std::string> antigravity_last_messages(const CoreConfig& config, const CoreState& state) {
    ById<std::string> messages;
    if (config.agy_cli_only) return messages;
    for (const auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (const Card& card : *cards) {
            const bool is_editor_card = is_turn_card(card) &&
                                        card.agent == AgentKind::Antigravity &&
                                        !is_agy_cli_id(*card.session_id);
            if (!is_editor_card || saved_message(state, card) ||
                messages.contains(*card.session_id))
                continue;
            if (auto message = antigravity_files::latest_planner_response(config.gemini_home,
                                                                          *card.session_id)) {
                messages.emplace(*card.session_id, *std::move(message));
            }
        }
    }
    return messages;
}

void repair_restored_cards(CoreState& state, const ById<std::string>& antigravity_messages) {
    std::vector<std::string> returning;
    for (auto* cards : {&state.store.deck, &state.store.skipped}) {
        for (Card& card : cards->changing()) {
            if (card.kind == CardKind::Brief && card.routine) {
                restore_report(state, card);
            } else if (is_turn_card(card)) {
                const bool became_notice = repair_finished_card(state, card, antigravity_messages);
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
