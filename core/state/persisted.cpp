#include "core/state/persisted.h"

#include <bitset>
#include <unordered_set>

#include "base/utility.h"
#include "core/state/upcalls.h"
#include "core/store/cards.h"
#include "core/store/marked_by_id.h"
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

class PersistedCopies::LastKept {
public:
    LastKept(const std::vector<SharedKept>& last, const std::vector<KeptCard>& cards)
        : last_(last), cards_(cards) {}

    struct Found {
        const SharedKept& kept;
        /// Whether it was kept beside this very copy of the card, and not an earlier one.
        bool same_copy;
        size_t index;
    };
    /// What the last take kept beside this copy of a card, or beside the card of that id that
    /// stood in its place. The cards come in the last take's order but for the few put in, taken
    /// out or moved since, so the search begins where the last one ended; only where they do not
    /// is every copy looked up by its address.
    std::optional<Found> find(const Card& card) {
        for (size_t ahead = 0; ahead < look_ahead && next_ + ahead < last_.size(); ++ahead) {
            if (cards_[next_ + ahead].card == &card) return found(next_ + ahead, true);
        }
        if (next_ < last_.size() && last_[next_]->card->id == card.id) return found(next_, false);
        if (++misses_ < look_ahead) return std::nullopt;
        if (by_card_.empty()) {
            by_card_.reserve(last_.size());
            for (size_t i = 0; i < cards_.size(); ++i) by_card_.emplace(cards_[i].card, i);
        }
        const auto at = by_card_.find(&card);
        if (at == by_card_.end()) return std::nullopt;
        return found(at->second, true);
    }

private:
    static constexpr size_t look_ahead = 8;

    Found found(size_t index, bool same_copy) {
        next_ = index + 1;
        return {last_[index], same_copy, index};
    }

    const std::vector<SharedKept>& last_;
    /// The card of each, in a list of its own: walked without reaching into what was kept.
    const std::vector<KeptCard>& cards_;
    size_t next_ = 0;
    size_t misses_ = 0;
    std::unordered_map<const Card*, size_t> by_card_;
};

namespace {

/// Keys, with a sieve of their hashes through which most others fall at once.
class Keys {
public:
    /// Where the key falls in the sieve.
    static size_t slot(std::string_view key) { return TextHash{}(key) % slots; }

    void insert(std::string key) {
        sieve_.set(slot(key));
        keys_.insert(std::move(key));
    }
    /// Whether the key, which falls at `slot`, is one of them.
    bool contains(std::string_view key, size_t slot) const {
        return sieve_.test(slot) && keys_.contains(key);
    }

private:
    static constexpr size_t slots = 4096;

    std::bitset<slots> sieve_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> keys_;
};

/// The ids whose values may have changed since `since` in any of the collections, or nothing
/// where one of them cannot tell.
template <class... Collections>
std::optional<Keys> changed_since(std::uint64_t since, const Collections&... collections) {
    Keys ids;
    bool known = true;
    const auto add = [&](const auto& collection) {
        auto keys = known ? collection.changed_since(since) : std::nullopt;
        known = keys.has_value();
        if (keys) {
            for (auto& key : *keys) ids.insert(std::move(key));
        }
    };
    (add(collections), ...);
    if (!known) return std::nullopt;
    return ids;
}

/// A copy of the value, or `before` where that is the same.
template <class Value>
std::shared_ptr<const Value> shared_copy(const Value& value, std::shared_ptr<const Value> before) {
    if (before && *before == value) return before;
    return std::make_shared<const Value>(value);
}

/// What the state file keeps beside the card, sharing what did not change with `before`, what
/// was kept beside it the last time.
PersistedCopies::SharedKept kept_beside(const CoreState& state, SharedCard card,
                                        const PersistedCopies::Kept* before) {
    using Kept = PersistedCopies::Kept;
    const CardState& cards = state.cards;
    auto kept = std::make_shared<Kept>(Kept{.card = std::move(card)});
    const Card& of = *kept->card;
    if (const auto* record = lookup(cards.records.values(), of.id)) {
        kept->record = shared_copy(*record, before ? before->record : nullptr);
    }
    if (const auto* notice = lookup(cards.notices.values(), of.id)) kept->notice = *notice;
    if (const auto* reread = lookup(cards.rereads.values(), of.id)) kept->reread = *reread;
    if (const auto* message = last_message(state, of)) {
        kept->message = shared_copy(*message, before ? before->message : nullptr);
    }
    return kept;
}

}  // namespace

PersistedCopies::Taken PersistedCopies::take(const CoreState& state, Timestamp now) {
    const auto since = std::exchange(taken_at_, next_mark());
    Taken taken{.saved = store_recent_snapshot_without_cards(state.store, now),
                .cards = cards_.take(state.store)};
    // What is kept beside a card that is the very copy taken the last time is taken as it was,
    // unless its record, notes or chat's message changed since.
    const CardState& notes = state.cards;
    const auto changed_cards =
        since ? changed_since(*since, notes.records, notes.notices, notes.rereads) : std::nullopt;
    const auto changed_chats =
        since ? changed_since(*since, state.chats.last_messages) : std::nullopt;
    const bool known = changed_cards && changed_chats;
    const auto changed = [&](const Card& card, const KeptCard& slots) {
        return !known || changed_cards->contains(card.id, slots.id_slot) ||
               (slots.chat_slot && changed_chats->contains(*card.session_id, *slots.chat_slot));
    };

    LastKept last(*last_, last_cards_);
    auto kept = std::make_shared<std::vector<SharedKept>>();
    std::vector<KeptCard> kept_cards;
    const size_t count = taken.cards.deck.size() + taken.cards.skipped.size();
    kept->reserve(count);
    kept_cards.reserve(count);
    for (const auto* cards : {&taken.cards.deck, &taken.cards.skipped}) {
        for (const SharedCard& card : *cards) {
            const auto before = last.find(*card);
            // The very copy has the id and chat that it had.
            const auto& slots =
                before && before->same_copy
                    ? kept_cards.emplace_back(last_cards_[before->index])
                    : kept_cards.emplace_back(
                          KeptCard{.card = card.get(),
                                   .id_slot = Keys::slot(card->id),
                                   .chat_slot = card->session_id
                                                    ? std::optional(Keys::slot(*card->session_id))
                                                    : std::nullopt});
            if (before && before->same_copy && !changed(*card, slots)) {
                kept->push_back(before->kept);
            } else {
                kept->push_back(kept_beside(state, card, before ? before->kept.get() : nullptr));
            }
        }
    }
    taken.kept = kept;
    taken.before = std::exchange(last_, std::move(kept));
    last_cards_ = std::move(kept_cards);

    Persisted& saved = taken.saved;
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
    for (const auto& kept : *taken.kept) {
        const Card& card = *kept->card;
        if (kept->record) saved.card_records.try_emplace(card.id, *kept->record);
        if (kept->notice) saved.notice_cards.try_emplace(card.id, *kept->notice);
        if (kept->reread) saved.rereads.try_emplace(card.id, *kept->reread);
        if (kept->message) saved.messages.try_emplace(*card.session_id, *kept->message);
    }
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
