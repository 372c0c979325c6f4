/*
 * Decides whether a card should wake a phone, and keeps the record of which phones were told. A
 * card's entry gains phones through record_notice and loses them through record_removal once they
 * know the card has gone. Changes to what must be saved set `dirty`; nothing here clears it.
 */
#include "remote/bridge/notice_book.h"

#include "base/utility.h"

namespace pelko::bridge {
namespace {

constexpr size_t collapse_id_bytes = 16;

}  // namespace

std::optional<WakeReason> wake_reason(const Card& card, const wire::NotifyPrefs* prefs) {
    if (card.started_by || card.kind == CardKind::Setup) return std::nullopt;
    const bool asks = card.kind == CardKind::Permission || card.kind == CardKind::Question;
    const bool is_routine = card.routine || card.kind == CardKind::Brief;

    if (prefs) {
        // The routine setting wins over the others. A permission card from a routine follows
        // prefs->routine, yet its reason below is still NeedsYou.
        const bool wanted = is_routine ? prefs->routine : asks ? prefs->needs_you : prefs->finished;
        if (!wanted) return std::nullopt;
    } else if (card.kind == CardKind::Brief && !card.routine) {
        return std::nullopt;
    }
    if (asks) return WakeReason::NeedsYou;
    return is_routine ? WakeReason::Routine : WakeReason::Finished;
}

const device::PushedCard* NoticeBook::notified(std::string_view card_id) const {
    const device::PushedCard* entry = lookup(cards, card_id);
    // An entry without phones can exist, because collapse_id_for creates one before any notice is
    // recorded.
    return entry && !entry->peers.empty() ? entry : nullptr;
}

std::vector<std::string> NoticeBook::notified_cards_off_deck(std::span<const Card> deck) const {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : cards) {
        if (!entry.peers.empty() && !contains(deck, id, &Card::id)) ids.push_back(id);
    }
    return ids;
}

bool NoticeBook::already_notified(const Card& card, std::string_view phone,
                                  WakeReason reason) const {
    const device::PushedCard* entry = lookup(cards, card.id);
    const device::PeerWake* wake = entry ? lookup(entry->peer_wakes, phone) : nullptr;
    // The creation time tells versions of a card apart. If the phone was told of this version as
    // Finished, NeedsYou still gives false and Finished gives true.
    return wake && wake->created_at == card.created_at &&
           (reason != WakeReason::NeedsYou || wake->reason == WakeReason::NeedsYou);
}

std::string NoticeBook::collapse_id_for(const std::string& card_id) {
    // Creates the entry if there is none; later calls return the same id for as long as the entry
    // lives.
    std::string& id = cards[card_id].collapse_id;
    if (id.empty()) {
        id = crypto::random_hex(collapse_id_bytes);
        dirty = true;
    }
    return id;
}

void NoticeBook::record_notice(const Card& card, const std::string& phone, WakeReason reason) {
    device::PushedCard& entry = cards[card.id];
    entry.peers.insert(phone);
    entry.peer_wakes[phone] = {reason, card.created_at};
    dirty = true;
}

void NoticeBook::record_removal(std::string_view card_id, const IdSet& unreached) {
    device::PushedCard* entry = lookup(cards, card_id);
    if (!entry) return;
    // With phones A and B told and B unreached, A is dropped and B stays, so
    // notified_cards_off_deck goes on listing the card. Once no phone is left, the entry goes, and
    // its collapse id with it.
    dirty |=
        std::erase_if(entry->peers, [&](auto& phone) { return !unreached.contains(phone); }) > 0;
    std::erase_if(entry->peer_wakes, [&](auto& wake) { return !unreached.contains(wake.first); });
    if (entry->peers.empty()) dirty |= erase_id(cards, card_id);
}

}  // namespace pelko::bridge
