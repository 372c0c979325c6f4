#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/utility.h"
#include "core/records/app_state.h"
#include "core/store/store.h"

/// What the user sees of the store.
namespace pelko::inline store {

/// How many of the deck's and the skipped cards each chat has.
using CardCounts = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

/// Whether the card wants something of the user: an agent waits for its answer, or it asks more of
/// them than to be read. Its chat then needs the user, whatever its turn did.
bool asks_the_user(const Card& card);

/// The chats that the cards belong to, as a view asks for them, found in one walk along the cards.
class CardChats {
public:
    explicit CardChats(const Store& store);
    /// The same where `counts` (not null) holds the chats of the cards, and `asking` those of the
    /// cards on show that ask the user: it walks along them only while some are being read or
    /// waited for.
    CardChats(const Store& store, const CardCounts* counts, const CardCounts* asking);
    /// A card in the deck, set aside or held for undoing belongs to the chat.
    bool has_card(std::string_view chat_id) const;
    /// One in the deck or set aside that the helper is not reading does.
    bool has_unread_card(std::string_view chat_id) const;
    /// One in the deck or set aside whose answer its agent waits for does.
    bool awaits_answer(std::string_view chat_id) const;
    /// One in the deck or set aside, on show, that `asks_the_user` does.
    bool asks_the_user(std::string_view chat_id) const;

private:
    bool of_cards(std::string_view chat_id) const;

    const CardCounts* counts_;
    const CardCounts* asking_counts_;
    // Of the deck and the skipped cards.
    std::unordered_set<std::string_view> of_cards_;  ///< Unless `counts_` has them.
    std::unordered_set<std::string_view> awaiting_answer_;
    std::unordered_set<std::string_view> unread_;  ///< Unless all are.
    std::unordered_set<std::string_view> asking_;  ///< Unless `asking_counts_` has them.
    bool all_unread_;
    std::optional<std::string_view> held_;
};

/// The chats worth showing with what can be done with each, the cards on show, and the shelf.
AppState store_app_state(const Store& store);
/// The same with neither the deck nor the skipped cards (see `CardCopies`).
AppState store_app_state_without_cards(const Store& store, const CardChats& card_chats);

/// The card as a view shows it: with what its chat decides, and this computer's name where it
/// names none.
void make_card_view(const Store& store, Card& card);

/// Whether a snapshot leaves the chat out: it is archived, or dormant and of no interest.
bool is_hidden(const Store& store, const SessionRecord& record);

/// The view of one chat, whether or not a snapshot would show it.
Session session_view(const Store& store, const SessionRecord& record);

}  // namespace pelko::inline store
