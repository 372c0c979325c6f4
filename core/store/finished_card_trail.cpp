#include "core/store/finished_card_trail.h"

#include <algorithm>

namespace pelko::inline store {

std::optional<FinishedCard> FinishedCardTrail::finished_card(const Card& card) {
    if (card.kind != CardKind::Finished || !card.session_id) return std::nullopt;
    return FinishedCard{.id = card.id,
                        .chat_id = *card.session_id,
                        .created_at = parse_rfc3339(card.created_at),
                        .routine = card.routine.has_value()};
}

namespace {

/// Steps of a pass that finds no more than a few rounds of new cards.
constexpr std::size_t usual_steps = 128;

}  // namespace

FinishedCardTrail::Changes FinishedCardTrail::Changes::with_room() {
    Changes changes;
    changes.steps.reserve(usual_steps);
    return changes;
}

FinishedCardTrail::Changes FinishedCardTrail::follow(const CardList& cards) const {
    return follow(cards, Changes());
}

FinishedCardTrail::Changes FinishedCardTrail::follow(const CardList& cards, Changes changes) const {
    changes.steps.clear();
    changes.newest = newest_;
    changes.size = cards.size();
    auto& steps = changes.steps;
    const auto& revisions = cards.revisions();
    // Where the trail's search for the next card that kept its revision begins. A card that kept
    // it can only lie beyond the one before it; those passed over have left or changed.
    std::size_t next = 0;
    for (std::size_t place = 0; place < revisions.size();) {
        const std::uint64_t revision = revisions[place];
        if (revision <= newest_) {
            const auto found =
                std::find(revisions_.begin() + std::ptrdiff_t(next), revisions_.end(), revision);
            if (found != revisions_.end()) {
                // The cards after it mostly kept theirs too: they come in the same step.
                const auto at = std::size_t(found - revisions_.begin());
                std::size_t count = 1;
                while (place + count < revisions.size() && at + count < revisions_.size() &&
                       revisions[place + count] == revisions_[at + count]) {
                    ++count;
                }
                steps.push_back({.from = at, .count = count});
                place += count;
                next = at + count;
                continue;
            }
            // A card with a revision that the trail never saw was copied in from elsewhere, and
            // the order of the others tells nothing more: the rest of the list is read.
            next = revisions_.size();
        }
        changes.newest = std::max(changes.newest, revision);
        steps.push_back({.changed = Changes::Entry{revision, finished_card(cards[place])}});
        ++place;
    }
    return changes;
}

std::size_t FinishedCardTrail::Changes::cards_read() const {
    return std::size_t(
        std::ranges::count_if(steps, [](const Step& step) { return step.changed.has_value(); }));
}

void FinishedCardTrail::catch_up(Changes changes) {
    std::vector<std::uint64_t> revisions;
    std::vector<std::optional<FinishedCard>> entries;
    revisions.reserve(changes.size);
    entries.reserve(changes.size);
    std::vector<bool> kept(entries_.size());
    const auto count_chat = [&](const std::optional<FinishedCard>& card, bool in) {
        if (!card) return;
        if (in) {
            ++chats_[card->chat_id];
        } else if (const auto found = chats_.find(card->chat_id); --found->second == 0) {
            chats_.erase(found);
        }
    };
    for (auto& step : changes.steps) {
        for (std::size_t at = step.from; at < step.from + step.count; ++at) {
            kept[at] = true;
            revisions.push_back(revisions_[at]);
            entries.push_back(std::move(entries_[at]));
        }
        if (!step.changed) continue;
        count_chat(step.changed->card, true);
        revisions.push_back(step.changed->revision);
        entries.push_back(std::move(step.changed->card));
    }
    for (std::size_t at = 0; at < entries_.size(); ++at) {
        if (!kept[at]) count_chat(entries_[at], false);
    }
    revisions_ = std::move(revisions);
    entries_ = std::move(entries);
    newest_ = changes.newest;
}

}  // namespace pelko::inline store
