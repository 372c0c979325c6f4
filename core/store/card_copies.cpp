#include "core/store/card_copies.h"

#include <algorithm>
#include <iterator>

#include "core/store/saving.h"
#include "core/store/sessions.h"
#include "core/store/views.h"

namespace pelko::inline store {

namespace {

/// How far past the card expected next the last round's places are searched for the card, so
/// that the cards after one taken out are still found where they were.
constexpr size_t look_ahead = 8;

std::size_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

std::size_t chat_hash_of(const Card& card) {
    return card.session_id ? hash_of(*card.session_id) : 0;
}

}  // namespace

CardCopies::Taken CardCopies::take(const Store& store) {
    ++round_;
    taken_ = 0;
    const Outside outside = outside_changes(store);
    auto last_deck = std::exchange(deck_places_, {});
    auto last_skipped = std::exchange(skipped_places_, {});
    Taken taken{.deck = take(store, store.deck, last_deck, deck_places_, outside),
                .skipped = take(store, store.skipped, last_skipped, skipped_places_, outside)};
    if (taken_ != copies_.size()) forget_untaken(last_deck, last_skipped);
    count_out_lost(last_deck);
    count_out_lost(last_skipped);
    return taken;
}

void CardCopies::Ids::insert(const std::string& id) {
    const auto hash = hash_of(id);
    hashes[(hash >> 6) % hashes.size()] |= std::uint64_t(1) << (hash % 64);
    ids.insert(id);
}

bool CardCopies::Ids::contains(std::size_t hash, std::string_view id) const {
    if (!(hashes[(hash >> 6) % hashes.size()] & std::uint64_t(1) << (hash % 64))) return false;
    return ids.contains(id);
}

bool CardCopies::Outside::changed(const Copy& copy, const Card& card) const {
    if (!same_machine) return true;
    if (!moved_ids.ids.empty() && moved_ids.contains(copy.id_hash, card.id)) return true;
    return !changed_chats.ids.empty() && card.session_id &&
           changed_chats.contains(copy.chat_hash, *card.session_id);
}

CardCopies::Outside CardCopies::outside_changes(const Store& store) {
    Outside outside;
    outside.same_machine = round_ > 1 && machine_ == store.machine;
    machine_ = store.machine;
    const IdSet& ids = deciding_ids(store);
    if (ids != deciding_ids_) {
        IdSet moved;
        std::ranges::set_symmetric_difference(deciding_ids_, ids,
                                              std::inserter(moved, moved.end()));
        for (const auto& id : moved) outside.moved_ids.insert(id);
        deciding_ids_ = ids;
    }
    // Every chat that can write into a card has a record or a helper; one that has neither writes
    // nothing, so that one coming or going is a change too.
    const auto note = [&](const std::string& id) {
        auto [at, added] = chats_.try_emplace(id);
        if (at->second.round == round_) return;
        at->second.round = round_;
        auto members = chat_members(store, id);
        if (added || !(members == at->second.members)) {
            outside.changed_chats.insert(id);
            at->second.members = std::move(members);
        }
    };
    for (const SessionRecord& record : store.sessions) note(record.id());
    for (const auto& helper : store.helpers) note(helper.first);
    std::erase_if(chats_, [&](const auto& chat) {
        if (chat.second.round == round_) return false;
        outside.changed_chats.insert(chat.first);
        return true;
    });
    return outside;
}

const IdSet& CardCopies::deciding_ids(const Store& store) const {
    return of_ == Of::Shown ? store.reading_card_ids : store.waiting_card_ids;
}

bool CardCopies::takes(const Store& store, const Card& card) const {
    return of_ == Of::Shown ? !store.reading_card_ids.contains(card.id) : is_kept_card(store, card);
}

bool CardCopies::names_itself(const Store& store, const Card& card) const {
    return of_ == Of::Saved || card.machine || !store.machine;
}

std::vector<SharedCard> CardCopies::take(const Store& store, const CardList& cards,
                                         std::vector<Place>& places, std::vector<Place>& now,
                                         const Outside& outside) {
    std::vector<SharedCard> views;
    views.reserve(cards.size());
    now.reserve(cards.size());
    size_t next = 0;  // The place where the last round had the card expected now.
    for (size_t i = 0; i < cards.size(); ++i) {
        const Card& card = cards[i];
        const auto revision = cards.revision(i);
        // The card with this revision is the same card as it was, and as it was taken or left
        // then, unless what it is taken by outside itself changed since.
        Place* found = nullptr;
        for (size_t at = next; at < std::min(places.size(), next + look_ahead); ++at) {
            if (places[at].revision != revision) continue;
            found = &places[at];
            found->found = true;
            next = at + 1;
            break;
        }
        Place& place = now.emplace_back(Place{.revision = revision});
        if (found) {
            place.chat = found->chat;
        } else if (of_ == Of::Shown && card.session_id) {
            auto& counted = *card_counts_.try_emplace(*card.session_id, 0).first;
            ++counted.second;
            place.chat = &counted.first;
        }
        Copy* placed = found ? found->copy : nullptr;
        if (placed && placed->revision == revision && placed->round + 1 == round_ &&
            !outside.changed(*placed, card)) {
            placed->round = round_;
            ++taken_;
            views.push_back(placed->view);
            place.copy = placed;
            continue;
        }
        if (!takes(store, card)) continue;
        Copy& copy = copies_[card.id];
        const bool same_card = copy.card && (copy.revision == revision || *copy.card == card);
        copy.revision = revision;
        // The view is the card with what its chat decides and this computer's name, the same for
        // the same card while the chat's members in it and the name stay.
        const bool unchanged = same_card && copy.machine == store.machine && copy.round != round_ &&
                               card_view_is_fresh(store, card, *copy.view);
        if (!unchanged) {
            copy.card = std::make_shared<const Card>(card);
            copy.machine = store.machine;
            copy.id_hash = hash_of(card.id);
            copy.chat_hash = chat_hash_of(card);
            if (names_itself(store, card) && card_view_is_fresh(store, card, card)) {
                copy.view = copy.card;
            } else {
                auto view = std::make_shared<Card>(card);
                if (of_ == Of::Shown)
                    make_card_view(store, *view);
                else
                    refresh_card_session_state(store, *view);
                copy.view = std::move(view);
            }
        }
        if (copy.round != round_) ++taken_;
        copy.round = round_;
        views.push_back(copy.view);
        place.copy = &copy;
    }
    return views;
}

void CardCopies::count_out_lost(const std::vector<Place>& places) {
    for (const Place& place : places) {
        if (place.found || !place.chat) continue;
        const auto counted = card_counts_.find(*place.chat);
        if (--counted->second == 0) card_counts_.erase(counted);
    }
}

void CardCopies::forget_untaken(const std::vector<Place>& deck, const std::vector<Place>& skipped) {
    // Every copy of the last round has a place there.
    std::vector<std::string> untaken;
    for (const auto* places : {&deck, &skipped}) {
        for (const Place& place : *places) {
            if (!place.copy || place.copy->round == round_) continue;
            place.copy->round = round_;  // Named once.
            untaken.push_back(place.copy->card->id);
        }
    }
    for (const auto& id : untaken) copies_.erase(id);
}

std::vector<Card> cards_of(const std::vector<SharedCard>& cards) {
    std::vector<Card> copies;
    copies.reserve(cards.size());
    for (const auto& card : cards) copies.push_back(*card);
    return copies;
}

}  // namespace pelko::inline store
