#include "core/store/card_copies.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <ranges>

#include "core/store/saving.h"
#include "core/store/sessions.h"
#include "core/store/views.h"

namespace pelko::inline store {

namespace {

/// The most cards of a run, where no revision ends it sooner.
constexpr std::size_t longest_run = 256;

/// Whether a run ends after the card of that revision: one card in 64 ends one, which one told by
/// the revision alone, so that a card put in or taken out moves no end but its own.
bool ends_run(std::uint64_t revision) {
    return (revision * 0x9E3779B97F4A7C15) >> 58 == 0;
}

void uncount(CardCounts& counts, const std::string& chat) {
    const auto counted = counts.find(chat);
    if (--counted->second == 0) counts.erase(counted);
}

}  // namespace

CopiedCards::CopiedCards(std::vector<SharedRun> runs, std::vector<std::size_t> ends)
    : runs_(std::move(runs)), ends_(std::move(ends)) {
    for (const auto& run : runs_) size_ += run->cards.size();
}

std::optional<std::size_t> CopiedCards::run_at(std::size_t place) const {
    const auto at = std::ranges::upper_bound(ends_, place);
    if (at == ends_.end()) return std::nullopt;
    return std::size_t(at - ends_.begin());
}

CardCopies::Taken CardCopies::take(const Store& store) {
    ++round_;
    note_outside_changes(store);
    SharedRuns gone;
    Taken taken{
        .deck = take(store, store.deck, deck_, changed_places(store.deck), gone),
        .skipped = take(store, store.skipped, skipped_, changed_places(store.skipped), gone)};
    forget(gone);
    return taken;
}

void CardCopies::note_outside_changes(const Store& store) {
    same_machine_ = round_ > 1 && machine_ == store.machine;
    machine_ = store.machine;
    moved_ids_.clear();
    changed_chats_.clear();
    const IdSet& ids = deciding_ids(store);
    if (ids != deciding_ids_) {
        std::ranges::set_symmetric_difference(deciding_ids_, ids,
                                              std::inserter(moved_ids_, moved_ids_.end()));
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
            changed_chats_.insert(id);
            at->second.members = std::move(members);
        }
    };
    for (const SessionRecord& record : store.sessions) note(record.id());
    for (const auto& helper : store.helpers) note(helper.first);
    std::erase_if(chats_, [&](const auto& chat) {
        if (chat.second.round == round_) return false;
        changed_chats_.insert(chat.first);
        return true;
    });
}

std::vector<std::size_t> CardCopies::changed_places(const CardList& cards) const {
    std::vector<std::size_t> places;
    if (!same_machine_) {
        places.resize(cards.size());
        std::iota(places.begin(), places.end(), std::size_t(0));
        return places;
    }
    for (const auto& id : moved_ids_)
        std::ranges::copy(cards.places_of_id(id), back_inserter(places));
    for (const auto& chat : changed_chats_) {
        std::ranges::copy(cards.places_of_chat(chat), back_inserter(places));
    }
    std::ranges::sort(places);
    return places;
}

CopiedCards CardCopies::take(const Store& store, const CardList& cards, Taking& taking,
                             const std::vector<std::size_t>& changed_outside, SharedRuns& gone) {
    const auto& revisions = cards.revisions();
    Taking now;
    std::vector<SharedRun> copies;
    std::vector<std::size_t> ends;
    auto changed = changed_outside.begin();
    for (std::size_t first = 0; first < cards.size();) {
        std::size_t last = first;
        while (last < cards.size()) {
            const bool ends_here = ends_run(revisions[last]) || last + 1 - first == longest_run;
            ++last;
            if (ends_here) break;
        }
        changed = std::lower_bound(changed, changed_outside.end(), first);
        // A run whose every card is as it was, and as it was taken or left then, is the same.
        std::shared_ptr<const Run> run;
        if (changed == changed_outside.end() || *changed >= last) {
            const auto found = taking.by_first.find(revisions[first]);
            auto* before = found == taking.by_first.end() ? nullptr : &taking.runs[found->second];
            if (before && *before &&
                std::ranges::equal(
                    (*before)->revisions,
                    std::ranges::subrange(revisions.begin() + first, revisions.begin() + last))) {
                run = std::move(*before);
            }
        }
        if (!run) run = take_run(store, cards, first, last);
        now.by_first.emplace(revisions[first], now.runs.size());
        copies.push_back(run->copies);
        ends.push_back(last);
        now.runs.push_back(std::move(run));
        first = last;
    }
    for (auto& run : taking.runs) {
        if (run) gone.push_back(std::move(run));
    }
    taking = std::move(now);
    return {std::move(copies), std::move(ends)};
}

std::shared_ptr<const CardCopies::Run> CardCopies::take_run(const Store& store,
                                                            const CardList& cards,
                                                            std::size_t first, std::size_t last) {
    auto run = std::make_shared<Run>();
    auto copies = std::make_shared<CardRun>();
    run->revisions.assign(cards.revisions().begin() + first, cards.revisions().begin() + last);
    for (std::size_t i = first; i < last; ++i) {
        const Card& card = cards[i];
        const auto revision = cards.revision(i);
        if (of_ == Of::Shown && card.session_id) {
            auto& counted = *card_counts_.try_emplace(*card.session_id, 0).first;
            ++counted.second;
            run->chats.push_back(&counted.first);
        }
        if (!takes(store, card)) continue;
        if (of_ == Of::Shown && card.session_id && asks_the_user(card)) {
            auto& counted = *asking_counts_.try_emplace(*card.session_id, 0).first;
            ++counted.second;
            run->asking.push_back(&counted.first);
        }
        Copy& copy = copies_[card.id];
        const bool same_card = copy.card && (copy.revision == revision || *copy.card == card);
        copy.revision = revision;
        // The view is the card with what its chat decides and this computer's name, the same for
        // the same card while the chat's members in it and the name stay. A second card of the
        // same id in one round has a copy of its own.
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
        copies->cards.push_back(copy.view);
    }
    run->copies = std::move(copies);
    return run;
}

void CardCopies::forget(const SharedRuns& gone) {
    for (const auto& run : gone) {
        // What a run of this round counted is counted already, so no chat that it has goes.
        for (const std::string* chat : run->chats) uncount(card_counts_, *chat);
        for (const std::string* chat : run->asking) uncount(asking_counts_, *chat);
        // A card of a run gone whose copy no run took this round has left, or is no longer taken.
        for (const SharedCard& card : run->copies->cards) {
            const auto copy = copies_.find(card->id);
            if (copy != copies_.end() && copy->second.round != round_) copies_.erase(copy);
        }
    }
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

std::vector<Card> cards_of(const CopiedCards& cards) {
    std::vector<Card> copies;
    copies.reserve(cards.size());
    for (const auto& card : cards) copies.push_back(*card);
    return copies;
}

}  // namespace pelko::inline store
