#include "remote/bridge/deck_budget.h"

#include <ranges>

#include "base/json/codec.h"
#include "base/text.h"
#include "core/messages/prose.h"

namespace pelko::bridge {
namespace {

/// For the names and brackets of the payload around its lists.
constexpr size_t frame_bytes = 200;
constexpr size_t card_text_bytes = 2048;
constexpr size_t kept_web_links = 2;
/// The lengths to which follow-ups are cut, and by how much a text must exceed them to be cut.
constexpr size_t long_cut = 2048, short_cut = 256, stub_cut = 32, empty_cut = 0;
constexpr size_t follow_up_slack_bytes = 20;

constexpr const char* follow_ups_note = "Open the host computer to edit shortened follow-ups.";
constexpr const char* left_out_note = "Some older cards or chats are only shown on your computer.";

bool cut_card_text(std::string& text) {
    if (text.size() <= card_text_bytes + continuation_marker.size()) return false;
    text.resize(text::first_bytes(text, card_text_bytes).size());
    text += continuation_marker;
    return true;
}

/// A list that knows the length of its JSON text, so that a change costs only what it changes.
template <class Item>
class MeasuredList {
public:
    explicit MeasuredList(std::vector<Item> items)
        : items_(std::move(items)), count_(items_.size()) {
        for (const Item& item : items_) item_bytes_ += sizes_.emplace_back(json::text_size(item));
    }

    size_t bytes() const { return 2 + item_bytes_ + (count_ > 0 ? count_ - 1 : 0); }
    size_t count() const { return count_; }

    /// The positions of the items that are left. Removing the one in hand does no harm.
    auto positions() const {
        return std::views::iota(size_t{0}, items_.size()) |
               std::views::filter([this](size_t position) { return sizes_[position] != removed; });
    }
    auto positions_from_last() const {
        return std::views::iota(size_t{0}, items_.size()) | std::views::reverse |
               std::views::filter([this](size_t position) { return sizes_[position] != removed; });
    }
    const Item& operator[](size_t position) const { return items_[position]; }

    /// `change` says whether it changed anything, and so does this.
    bool edit(size_t position, auto change) {
        if (!change(items_[position])) return false;
        item_bytes_ -= sizes_[position];
        item_bytes_ += sizes_[position] = json::text_size(items_[position]);
        return true;
    }

    void remove(size_t position) {
        item_bytes_ -= std::exchange(sizes_[position], removed);
        --count_;
    }

    std::vector<Item> take() {
        std::vector<Item> kept;
        for (const size_t position : positions()) kept.push_back(std::move(items_[position]));
        return kept;
    }

private:
    static constexpr size_t removed = 0;

    std::vector<Item> items_;
    std::vector<size_t> sizes_;
    size_t item_bytes_ = 0;
    size_t count_;
};

/// What cutting follow-ups to stubs, or to nothing, would save.
struct Savings {
    size_t at_stubs = 0;
    size_t at_nothing = 0;
};

Savings savings_of(const Session& chat) {
    if (!chat.follow_ups) return {};
    const auto saved_by = [&, whole = json::text_size(*chat.follow_ups)](size_t cut) -> size_t {
        FollowUps queue = *chat.follow_ups;
        return cut_follow_up_texts(queue, cut) ? whole - std::min(whole, json::text_size(queue))
                                               : 0;
    };
    return {saved_by(stub_cut), saved_by(empty_cut)};
}

class DeckFitter {
public:
    explicit DeckFitter(Deck deck)
        : machine_(std::move(deck.machine)),
          chats_(std::move(deck.sessions)),
          cards_(std::move(deck.deck)),
          skipped_(std::move(deck.skipped)) {}

    PhoneDeck fit() && {
        std::optional<std::string> note;
        if (!fits()) {
            cut_follow_ups(long_cut);
            if (!fits()) cut_follow_ups(short_cut);
            drop_from_end(skipped_, [](const Card&) { return true; });
            shorten_cards();
            drop_chats();
            drop_files();
            drop_from_end(cards_, is_announcement);
            drop_from_end(cards_, [&](const Card&) { return cards_.count() > 1; });
            note = left_out_ ? left_out_note : follow_ups_note;
        }
        return {{std::move(machine_), chats_.take(), cards_.take(), skipped_.take()}, note};
    }

private:
    static bool is_announcement(const Card& card) {
        return !card.routine && (card.kind == CardKind::Brief || card.kind == CardKind::Setup);
    }

    size_t bytes() const {
        return fixed_bytes_ + chats_.bytes() + cards_.bytes() + skipped_.bytes();
    }
    bool fits() const { return bytes() <= deck_budget_bytes; }

    void cut_follow_ups(size_t cut) {
        for (const size_t position : chats_.positions()) {
            chats_.edit(position, [&](Session& chat) {
                return chat.follow_ups && cut_follow_up_texts(*chat.follow_ups, cut);
            });
        }
    }

    void drop_from_end(MeasuredList<Card>& cards, auto may_go) {
        for (const size_t position : cards.positions_from_last()) {
            if (fits()) return;
            if (!may_go(cards[position])) continue;
            cards.remove(position);
            left_out_ = true;
        }
    }

    void shorten_cards() {
        for (const size_t position : cards_.positions_from_last()) {
            if (fits()) return;
            left_out_ |= cards_.edit(position, shorten_card_for_phone);
        }
    }

    /// From the last to the first, and those that have a card after all the others.
    std::vector<size_t> chats_in_dropping_order() const {
        std::set<std::string_view> with_card;
        for (const size_t position : cards_.positions()) {
            if (const auto& chat_id = cards_[position].session_id) with_card.insert(*chat_id);
        }
        std::vector<size_t> order;
        std::ranges::copy(chats_.positions_from_last(), std::back_inserter(order));
        std::ranges::stable_partition(
            order, [&](size_t at) { return !with_card.contains(chats_[at].id); });
        return order;
    }

    /// Drops chats only until cutting the remaining follow-ups down will do.
    void drop_chats() {
        if (fits()) return;
        std::vector<std::pair<size_t, Savings>> candidates;
        Savings left;
        for (const size_t position : chats_in_dropping_order()) {
            const Savings& own =
                candidates.emplace_back(position, savings_of(chats_[position])).second;
            left = {left.at_stubs + own.at_stubs, left.at_nothing + own.at_nothing};
        }
        for (const auto& [position, own] : candidates) {
            if (fits()) return;
            const size_t excess = bytes() - deck_budget_bytes;
            if (left.at_nothing >= excess) {
                return cut_follow_ups(left.at_stubs >= excess ? stub_cut : empty_cut);
            }
            chats_.remove(position);
            left = {left.at_stubs - own.at_stubs, left.at_nothing - own.at_nothing};
            left_out_ = true;
        }
    }

    void drop_files() {
        for (const size_t position : cards_.positions()) {
            if (fits()) return;
            left_out_ |= cards_.edit(position, [excess = bytes() - deck_budget_bytes](Card& card) {
                if (!card.files || card.files->empty()) return false;
                for (size_t saved = 0; saved < excess && !card.files->empty();
                     card.files->pop_back()) {
                    saved += json::text_size(card.files->back()) + 1;
                }
                if (card.files->empty()) card.files.reset();
                return true;
            });
        }
    }

    Machine machine_;
    const size_t fixed_bytes_ =
        frame_bytes + json::text_size(machine_) + std::string_view("[,,,]").size();
    MeasuredList<Session> chats_;
    MeasuredList<Card> cards_;
    MeasuredList<Card> skipped_;
    bool left_out_ = false;
};

}  // namespace

PhoneDeck build_phone_deck(Deck deck) {
    return DeckFitter(std::move(deck)).fit();
}

bool fit_deck_delta(wire::payload::DeckDelta& delta) {
    const size_t fixed_bytes =
        frame_bytes + json::text_size(delta.machine) + std::string_view("[,]").size();
    MeasuredList<wire::DeckChange> changes(std::move(delta.changes));
    const auto fits = [&] { return fixed_bytes + changes.bytes() <= deck_budget_bytes; };
    const auto cut_follow_ups = [&](size_t cut) {
        if (fits()) return;
        for (const size_t position : changes.positions()) {
            changes.edit(position, [&](wire::DeckChange& change) {
                auto* updated = std::get_if<wire::SessionUpdated>(&change);
                return updated && updated->session.follow_ups &&
                       cut_follow_up_texts(*updated->session.follow_ups, cut);
            });
        }
    };

    cut_follow_ups(long_cut);
    cut_follow_ups(short_cut);
    for (const size_t position : changes.positions_from_last()) {
        if (fits()) break;
        changes.edit(position, [](wire::DeckChange& change) {
            auto* added = std::get_if<wire::CardAdded>(&change);
            return added && shorten_card_for_phone(added->card);
        });
    }
    cut_follow_ups(stub_cut);
    cut_follow_ups(empty_cut);
    delta.changes = changes.take();
    return fits();
}

bool shorten_card_for_phone(Card& card) {
    bool changed = card.body && cut_card_text(*card.body);
    changed |= card.detail && cut_card_text(card.detail->text);
    if (card.web_links && card.web_links->size() > kept_web_links) {
        card.web_links->resize(kept_web_links);
        changed = true;
    }
    if (card.edits) {
        for (FileEdit& edit : *card.edits)
            changed |= std::exchange(edit.lines, std::nullopt).has_value();
    }
    return changed;
}

bool cut_follow_up_texts(FollowUps& queue, size_t bytes) {
    bool changed = false;
    for (FollowUp& item : queue.items) {
        if (item.text.size() <= bytes + follow_up_slack_bytes) continue;
        item.text.resize(text::first_bytes(item.text, bytes).size());
        item.text += messages::ellipsis;
        item.truncated = changed = true;
    }
    return changed;
}

}  // namespace pelko::bridge
