/*
 * Gathers from the core state the record that becomes the state file, in two steps so that little
 * is done under the core lock. `take` copies what changed since the take before and shares the
 * rest by pointer, and `whole_persisted` later spreads those shared pieces out into plain maps and
 * lists. Between takes, what was kept beside each run of cards is found again by the run's
 * address, and what was kept beside each card by its id. `store_to_persisted` does both steps at
 * once with nothing to share, and `kept_cards_to_persist` makes a small record of the same shape
 * for a few cards.
 */
#include "core/state/persisted.h"

#include "base/utility.h"
#include "core/state/upcalls.h"
#include "core/store/cards.h"
#include "core/store/marked_by_id.h"
#include "core/store/saving.h"
#include "core/store/sessions.h"

namespace pelko::inline state {
namespace {

// An entry already in `to` is replaced, and a key that `from` lacks leaves `to` as it was.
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
    // An empty message counts as none, so it never gets an entry in the file.
    return message && !message->empty() ? message : nullptr;
}

void add_card_bookkeeping(const CoreState& state, const Card& card, Persisted& saved) {
    add_card_records(state, card, saved);
    if (const auto* message = last_message(state, card)) {
        // Messages are kept by chat, so for a second card of the same chat this does nothing.
        // `last_message` gives null for a card without a chat, which is why `session_id` can be
        // read here.
        saved.messages.try_emplace(*card.session_id, *message);
    }
}

void add_follow_ups(const CoreState& state, Persisted& saved) {
    for (const auto& [chat_id, queue] : state.chats.follow_ups) {
        const auto* record = state.store.sessions.find(chat_id);
        // The agent and folder come from the chat's session record, so a queue whose chat has none
        // is not saved.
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
            // The assignment yields the entry in `saved`, so the lines below change the saved copy
            // and leave the options in `state.owned` alone.
            auto& entry = saved.owned_opts[chat_id] = options;
            entry.agent = agent;
            const auto* record = state.store.sessions.find(chat_id);
            // Without a title in the session record, the one that came with the options stays.
            if (record && record->title) entry.title = record->title;
            const auto* thread_id = lookup(owned.codex_thread_ids, chat_id);
            if (thread_id && agent == AgentKind::Codex) entry.codex_thread_id = *thread_id;
        }
    };
    add(owned.claude, AgentKind::Claude);
    add(owned.codex, AgentKind::Codex);
    add(owned.agy_cli, AgentKind::Antigravity);

    // Runs after the calls of `add`, and assigns whole entries: a chat that is in `agy_cli` too
    // ends with the entry made here.
    for (const auto& [chat_id, model] : owned.antigravity_models) {
        const auto* record = state.store.sessions.find(chat_id);
        saved.owned_opts[chat_id] = {.agent = AgentKind::Antigravity,
                                     .cwd = record ? record->session.cwd : "",
                                     .model = model,
                                     .last_used = now};
    }
}

}  // namespace

// The copies are new, so there is no earlier take to share with and each card is looked at.
Persisted store_to_persisted(const CoreState& state, Timestamp now) {
    PersistedCopies copies;
    return whole_persisted(copies.take(state, now));
}

/// The ids whose values may have changed since `since` in any of the collections, or nothing
/// where one of them cannot tell.
template <class... Collections>
std::optional<IdSet> changed_since(std::uint64_t since, const Collections&... collections) {
    IdSet ids;
    bool known = true;
    const auto add = [&](const auto& collection) {
        // Once one collection cannot tell, `keys` stays empty for those after it, so `known`
        // cannot turn true again and a partial set is never returned.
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

// Answers, for one take, whether what was kept beside a card or a run can be used again. Where the
// changes are not known in full, it answers that everything may have changed, which costs copying
// but loses nothing.
class PersistedCopies::Changed {
public:
    Changed(const CoreState& state, std::optional<std::uint64_t> since) {
        const CardState& notes = state.cards;
        // On the first take both sets stay empty optionals, so `known` is false.
        if (!since) return;
        cards_ = changed_since(*since, notes.records, notes.notices, notes.rereads);
        chats_ = changed_since(*since, state.chats.last_messages);
    }
    bool known() const { return cards_ && chats_; }
    /// Whether what is kept beside the card may have changed.
    bool concerns(const Card& card) const {
        // `known` has to be asked first: the sets behind it are read without another check.
        return !known() || cards_->contains(card.id) ||
               (card.session_id && chats_->contains(*card.session_id));
    }
    /// Which runs of the list hold a card that what changed concerns, where it is known.
    std::vector<bool> runs_concerned(const CardList& cards, const CopiedCards& copies) const {
        // Starts all true when the changes are unknown and all false otherwise. With three runs
        // and one changed record whose card lies in the second, the result is false, true, false.
        std::vector<bool> concerned(copies.runs().size(), !known());
        if (!known()) return concerned;
        const auto mark = [&](const std::vector<size_t>& places) {
            for (const size_t place : places) {
                if (const auto run = copies.run_at(place)) concerned[*run] = true;
            }
        };
        for (const auto& id : *cards_) mark(cards.places_of_id(id));
        // One message is kept beside each card of its chat, so a new message can concern several
        // runs.
        for (const auto& chat : *chats_) mark(cards.places_of_chat(chat));
        return concerned;
    }

private:
    std::optional<IdSet> cards_;
    std::optional<IdSet> chats_;
};

namespace {

/// A copy of the value, or `before` where that is the same.
template <class Value>
std::shared_ptr<const Value> shared_copy(const Value& value, std::shared_ptr<const Value> before) {
    // Equal values keep the old pointer, so a card whose copy is new but whose record is the same
    // costs a comparison and no new copy.
    if (before && *before == value) return before;
    return std::make_shared<const Value>(value);
}

/// What the state file keeps beside the card, sharing what did not change with `before`, what
/// was kept beside it the last time.
PersistedCopies::SharedKept kept_beside_card(const CoreState& state, SharedCard card,
                                             const PersistedCopies::Kept* before) {
    using Kept = PersistedCopies::Kept;
    const CardState& cards = state.cards;
    auto kept = std::make_shared<Kept>(Kept{.card = std::move(card)});
    // The `card` parameter has been moved from by now, so the card is read through `kept`.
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

PersistedCopies::KeptRun PersistedCopies::kept_beside(const CoreState& state, const CardRun& run,
                                                      const Changed& changed) {
    auto kept = std::make_shared<std::vector<SharedKept>>();
    kept->reserve(run.cards.size());
    for (const SharedCard& card : run.cards) {
        // Makes an empty entry for a card not seen before; its null `kept` then fails the test for
        // the same copy below.
        LastCard& last = last_cards_[card->id];
        // The very copy has the id and chat that it had; another of the same card shares with what
        // was kept beside that one whatever is the same.
        const bool same_copy = last.kept && last.kept->card == card;
        if (!same_copy || changed.concerns(*card)) {
            last.kept = kept_beside_card(state, card, last.kept.get());
        }
        // Set also when the old value is used again: `forget` drops the cards of gone runs that do
        // not bear this take's number.
        last.take = takes_;
        kept->push_back(last.kept);
    }
    return kept;
}

void PersistedCopies::forget(const AllKept& gone) {
    for (const KeptRun& run : gone) {
        for (const SharedKept& kept : *run) {
            const auto last = last_cards_.find(kept->card->id);
            // In take 7, a card that moved from a gone run to a new one was marked 7 and stays,
            // while a card that left the lists still bears an earlier number and is erased.
            if (last != last_cards_.end() && last->second.take != takes_) last_cards_.erase(last);
        }
    }
}

PersistedCopies::Taken PersistedCopies::take(const CoreState& state, Timestamp now) {
    // `since` becomes the mark of the take before, or nothing on the first, while the new mark is
    // stored for the next one.
    const auto since = std::exchange(taken_at_, next_mark());
    // Has to be raised before `kept_beside` runs, which marks the cards with it.
    ++takes_;
    Taken taken{.saved = store_recent_snapshot_without_cards(state.store, now),
                .cards = cards_.take(state.store)};
    // What is kept beside a run of copies that the last take had too is taken as it was, unless a
    // record, note or chat's message of one of its cards changed since.
    const Changed changed(state, since);
    std::unordered_map<const CardRun*, LastRun> runs;
    for (const auto& [list, copies] : {std::pair(&state.store.deck, &taken.cards.deck),
                                       std::pair(&state.store.skipped, &taken.cards.skipped)}) {
        // The flags go by the index of the run within this one list, so they are made anew for the
        // deck and for the skipped cards.
        const auto concerned = changed.runs_concerned(*list, *copies);
        for (size_t i = 0; i < copies->runs().size(); ++i) {
            const SharedRun& run = copies->runs()[i];
            const auto last = last_runs_.find(run.get());
            KeptRun kept = last != last_runs_.end() && !concerned[i]
                               ? last->second.kept
                               : kept_beside(state, *run, changed);
            taken.kept.push_back(kept);
            runs.try_emplace(run.get(), LastRun{.cards = run, .kept = std::move(kept)});
        }
    }
    for (auto& [run, last] : last_runs_) {
        if (!runs.contains(run)) taken.gone.push_back(std::move(last.kept));
    }
    // Only after both lists were gone through: a card that went from the deck to the skipped ones
    // is marked while the second list is read.
    forget(taken.gone);
    last_runs_ = std::move(runs);

    Persisted& saved = taken.saved;
    // The held card's notes go straight into `saved`, as the runs cover only the deck and the
    // skipped cards.
    if (saved.held) add_card_bookkeeping(state, saved.held->card, saved);
    add_follow_ups(state, saved);
    add_owned_chats(state, now, saved);
    // These get the record within the same take as the card copies, so all of it comes from one
    // moment of the state.
    state.up.state->save_codex_questions(state, saved);
    state.up.state->save_hook_texts(state, saved);
    state.up.state->save_card_replies(state, saved);
    state.up.state->save_unsent_notes(state, saved);
    state.up.state->save_bridge_replies(state, saved);
    state.up.state->save_cli_prompts(state, saved);
    state.up.state->save_prompts_given(state, saved);
    return taken;
}

Persisted whole_persisted(PersistedCopies::Taken taken) {
    Persisted saved = std::move(taken.saved);
    saved.deck = cards_of(taken.cards.deck);
    saved.skipped = cards_of(taken.cards.skipped);
    for (const auto& run : taken.kept) {
        // What is kept here may be shared with the next take, so the values are copied out and not
        // moved. `try_emplace` leaves entries that `take` put in for the held card.
        for (const auto& kept : *run) {
            const Card& card = *kept->card;
            if (kept->record) saved.card_records.try_emplace(card.id, *kept->record);
            if (kept->notice) saved.notice_cards.try_emplace(card.id, *kept->notice);
            if (kept->reread) saved.rereads.try_emplace(card.id, *kept->reread);
            // A message is kept only beside a card that has a chat, so `session_id` is set here.
            if (kept->message) saved.messages.try_emplace(*card.session_id, *kept->message);
        }
    }
    return saved;
}

Persisted kept_cards_to_persist(const CoreState& state, const IdSet& card_ids) {
    Persisted saved;
    for (const auto& id : card_ids) {
        const Card* card = find_card(state.store, id);
        // The held card is told by its address and left out, as are ids that no longer lead to a
        // card.
        const bool is_held = state.store.held && card == &state.store.held->card;
        if (!card || is_held || !is_kept_card(state.store, *card)) continue;
        Card copy = *card;
        // The session state is refreshed in the copy, as the store is only read here.
        refresh_card_session_state(state.store, copy);
        add_card_bookkeeping(state, copy, saved);
        // Skipped cards go into `deck` too. The move comes last because the bookkeeping above
        // reads the copy.
        saved.deck.push_back(std::move(copy));
    }
    return saved;
}

}  // namespace pelko::inline state
