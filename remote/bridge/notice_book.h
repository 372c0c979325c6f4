#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/card.h"
#include "remote/device/state.h"

namespace pelko::bridge {

using device::WakeReason;

/// Why a phone should be woken for the card, if it should. `prefs` is null for a phone that has not
/// said which notices it wants.
std::optional<WakeReason> wake_reason(const Card& card, const wire::NotifyPrefs* prefs);

/// Which phones were told of which cards, so that each hears of one version of a card once, and
/// hears that it has gone.
struct NoticeBook {
    ById<device::PushedCard> cards;
    /// Whether `cards` differs from what the state file has.
    bool dirty = false;

    /// The card's entry, if some phone was told of it.
    const device::PushedCard* notified(std::string_view card_id) const;
    /// In the order of their ids.
    std::vector<std::string> notified_cards_off_deck(std::span<const Card> deck) const;

    /// A card that was only worth a look is told of once more when it comes to need the user.
    bool already_notified(const Card& card, std::string_view phone, WakeReason reason) const;
    /// By which a phone replaces its notice of a card, while the relay does not learn the card's
    /// id.
    std::string collapse_id_for(const std::string& card_id);

    void record_notice(const Card& card, const std::string& phone, WakeReason reason);
    /// All phones but the `unreached` ones know that the card has gone.
    void record_removal(std::string_view card_id, const IdSet& unreached);
};

}  // namespace pelko::bridge
