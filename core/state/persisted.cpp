#include "core/state/persisted.h"

#include "base/utility.h"
#include "core/state/upcalls.h"
#include "core/store/cards.h"
#include "core/store/saving.h"
#include "core/store/sessions.h"

namespace pelko::inline state {
namespace {

void copy_entry(const auto& from, auto& to, const std::string& key) {
    if (const auto* value = lookup(from, key)) to.insert_or_assign(key, *value);
}

/// What the state file keeps beside the card, but for its record and its chat's last message.
void add_card_notes(const CoreState& state, const Card& card, Persisted& saved) {
    copy_entry(state.cards.rereads, saved.rereads, card.id);
    copy_entry(state.cards.notices, saved.notice_cards, card.id);
}

/// What the state file keeps beside the card, but for its chat's last message.
void add_card_records(const CoreState& state, const Card& card, Persisted& saved) {
    add_card_notes(state, card, saved);
    copy_entry(state.cards.records, saved.card_records, card.id);
}

/// The last message of the card's chat, where it has one.
const std::string* last_message(const CoreState& state, const Card& card) {
    if (!card.session_id) return nullptr;
    const auto* message = lookup(state.chats.last_messages, *card.session_id);
    return message && !message->empty() ? message : nullptr;
}

void add_card_bookkeeping(const CoreState& state, const Card& card, Persisted& saved) {
    add_card_records(state, card, saved);
    if (const auto* message = last_message(state, card)) {
        saved.messages.try_emplace(*card.session_id, *message);
    }
}

void add_follow_ups(const CoreState& state, Persisted& saved) {
    for (const auto& [chat_id, queue] : state.chats.follow_ups) {
        const auto* record = state.store.sessions.find(chat_id);
        if (!record) continue;
        saved.follow_ups[chat_id] = {.agent = record->session.agent,
                                     .cwd = record->session.cwd,
                                     .title = record->title,
                                     .queue = queue};
    }
}

void add_owned_chats(const CoreState& state, Timestamp now, Persisted& saved) {
    const OwnedChats& owned = state.owned;
    const auto add = [&](const ById<PersistedOwnedOpts>& chats, AgentKind agent) {
        for (const auto& [chat_id, options] : chats) {
            auto& entry = saved.owned_opts[chat_id] = options;
            entry.agent = agent;
            const auto* record = state.store.sessions.find(chat_id);
            if (record && record->title) entry.title = record->title;
            const auto* thread_id = lookup(owned.codex_thread_ids, chat_id);
            if (thread_id && agent == AgentKind::Codex) entry.codex_thread_id = *thread_id;
        }
    };
    add(owned.claude, AgentKind::Claude);
    add(owned.codex, AgentKind::Codex);
    add(owned.agy_cli, AgentKind::Antigravity);

    for (const auto& [chat_id, model] : owned.antigravity_models) {
        const auto* record = state.store.sessions.find(chat_id);
        saved.owned_opts[chat_id] = {.agent = AgentKind::Antigravity,
                                     .cwd = record ? record->session.cwd : "",
                                     .model = model,
                                     .last_used = now};
    }
}

}  // namespace

Persisted store_to_persisted(const CoreState& state, Timestamp now) {
    PersistedCopies copies;
    return whole_persisted(copies.take(state, now));
}

PersistedCopies::Taken PersistedCopies::take(const CoreState& state, Timestamp now) {
    Taken taken{.saved = store_recent_snapshot_without_cards(state.store, now),
                .cards = cards_.take(state.store)};
    Persisted& saved = taken.saved;
    records_.begin_round();
    messages_.begin_round();
    for (const auto* cards : {&taken.cards.deck, &taken.cards.skipped}) {
        for (const SharedCard& card : *cards) {
            add_card_notes(state, *card, saved);
            if (const auto* record = lookup(state.cards.records, card->id)) {
                taken.card_records.emplace_back(
                    card->id, records_.take(card->id, *record, state.cards.records.mark(card->id)));
            }
            if (const auto* message = last_message(state, *card)) {
                const auto& chat_id = *card->session_id;
                taken.messages.emplace_back(
                    chat_id,
                    messages_.take(chat_id, *message, state.chats.last_messages.mark(chat_id)));
            }
        }
    }
    records_.end_round();
    messages_.end_round();
    if (saved.held) add_card_bookkeeping(state, saved.held->card, saved);
    add_follow_ups(state, saved);
    add_owned_chats(state, now, saved);
    state.up.state->save_codex_questions(state, saved);
    state.up.state->save_hook_texts(state, saved);
    state.up.state->save_card_replies(state, saved);
    state.up.state->save_unsent_notes(state, saved);
    state.up.state->save_bridge_replies(state, saved);
    state.up.state->save_cli_prompts(state, saved);
    return taken;
}

Persisted whole_persisted(PersistedCopies::Taken taken) {
    Persisted saved = std::move(taken.saved);
    saved.deck = cards_of(taken.cards.deck);
    saved.skipped = cards_of(taken.cards.skipped);
    for (const auto& [card_id, record] : taken.card_records)
        saved.card_records.try_emplace(card_id, *record);
    for (const auto& [chat_id, message] : taken.messages)
        saved.messages.try_emplace(chat_id, *message);
    return saved;
}

Persisted kept_cards_to_persist(const CoreState& state, const IdSet& card_ids) {
    Persisted saved;
    for (const auto& id : card_ids) {
        const Card* card = find_card(state.store, id);
        const bool is_held = state.store.held && card == &state.store.held->card;
        if (!card || is_held || !is_kept_card(state.store, *card)) continue;
        Card copy = *card;
        refresh_card_session_state(state.store, copy);
        add_card_bookkeeping(state, copy, saved);
        saved.deck.push_back(std::move(copy));
    }
    return saved;
}

}  // namespace pelko::inline state
