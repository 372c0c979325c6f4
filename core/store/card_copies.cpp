#include "core/store/card_copies.h"

#include "core/store/saving.h"
#include "core/store/sessions.h"
#include "core/store/views.h"

namespace pelko::inline store {

CardCopies::Taken CardCopies::take(const Store& store) {
    ++round_;
    Taken taken{.deck = take(store, store.deck), .skipped = take(store, store.skipped)};
    std::erase_if(copies_, [&](const auto& entry) { return entry.second.round != round_; });
    return taken;
}

bool CardCopies::takes(const Store& store, const Card& card) const {
    return of_ == Of::Shown ? !store.reading_card_ids.contains(card.id) : is_kept_card(store, card);
}

bool CardCopies::names_itself(const Store& store, const Card& card) const {
    return of_ == Of::Saved || card.machine || !store.machine;
}

std::vector<SharedCard> CardCopies::take(const Store& store, const CardList& cards) {
    std::vector<SharedCard> views;
    views.reserve(cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        const Card& card = cards[i];
        if (!takes(store, card)) continue;
        Copy& copy = copies_[card.id];
        const bool same_card =
            copy.card && (copy.revision == cards.revision(i) || *copy.card == card);
        copy.revision = cards.revision(i);
        // The view is the card with what its chat decides and this computer's name, the same for
        // the same card while the chat's members in it and the name stay.
        const bool unchanged = same_card && copy.machine == store.machine && copy.round != round_ &&
                               card_view_is_fresh(store, card, *copy.view);
        if (!unchanged) {
            copy.card = std::make_shared<const Card>(card);
            copy.machine = store.machine;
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
        copy.round = round_;
        views.push_back(copy.view);
    }
    return views;
}

std::vector<Card> cards_of(const std::vector<SharedCard>& cards) {
    std::vector<Card> copies;
    copies.reserve(cards.size());
    for (const auto& card : cards) copies.push_back(*card);
    return copies;
}

}  // namespace pelko::inline store
