/*
 * Seals one payload separately for each member that should get it, sends the envelopes and notes
 * who was notified. `push_payload` drives an `EnvelopeBatch`: it picks the members and their
 * notices, spends the counters, seals, and after the sending updates the notice book. What the
 * payload says about cards is worked out once and then matched against each phone's settings and
 * the book. The order is fixed, since counters must be saved before use and the book may only
 * record what the relay has answered for.
 */
#include "remote/bridge/envelope_batch.h"

#include <ranges>

#include "base/log.h"
#include "remote/bridge/push_notice.h"

namespace pelko::bridge {
namespace {

using crypto::HeaderKind;
using wire::payload::DeckDelta;

/// What a payload says about cards.
struct CardNews {
    bool is_deck = false;
    // Point into the payload, as do the removed ids, so the payload must outlive this.
    std::vector<const Card*> cards;
    /// Only of a delta that brings no card.
    std::vector<std::string_view> removed_ids;
};

CardNews card_news_of(const wire::Payload& payload) {
    CardNews news;
    if (const auto* snapshot = std::get_if<Deck>(&payload)) {
        news.is_deck = true;
        for (const Card& card : snapshot->deck) news.cards.push_back(&card);
    } else if (const auto* delta = std::get_if<DeckDelta>(&payload)) {
        news.is_deck = true;
        for (const wire::DeckChange& change : delta->changes) {
            if (const auto* added = std::get_if<wire::CardAdded>(&change)) {
                news.cards.push_back(&added->card);
            } else if (const auto* removed = std::get_if<wire::CardRemoved>(&change)) {
                news.removed_ids.push_back(removed->card_id);
            }
        }
        // An envelope has room for one notice, and a card to wake for goes before one to dismiss.
        if (!news.cards.empty()) news.removed_ids.clear();
    }
    return news;
}

/// One member's envelope, before it is sealed.
struct Delivery {
    // Points into the session's membership, which must not change until the batch is done.
    const crypto::PublicDevice* peer = nullptr;
    crypto::EnvelopeOptions options{.kind = HeaderKind::Normal};
    std::optional<PushNotice> notice;
    /// The card that the peer is woken for, and why.
    const Card* card = nullptr;
    WakeReason reason{};
};

// Serves one payload: `seal` first, then, once the envelopes are sent, `record_in_book` with the
// relay's rejections. It keeps references to the session, the payload and the audience, so all
// three must outlive it.
class EnvelopeBatch {
public:
    EnvelopeBatch(RelaySession& session, const wire::Payload& payload, const Audience& audience)
        : session_(session), payload_(payload), audience_(audience), news_(card_news_of(payload)) {}

    /// Blocks.
    Result<std::vector<device::SealedItem>> seal() {
        TRY(choose_deliveries());
        std::vector<device::SealedItem> items;
        // Returns before any counter is spent or the state is written.
        if (deliveries_.empty()) return items;
        const uint64_t counter = TRY(spend_counters());
        for (const Delivery& delivery : deliveries_) {
            // All envelopes of the batch share one counter. A peer whose envelope cannot be sealed
            // is left out, and the others still get theirs.
            auto envelope = seal_envelope(session_.device.keys, session_.membership, *delivery.peer,
                                          counter, payload_, delivery.options);
            if (envelope) items.push_back({delivery.peer->id, *std::move(envelope)});
        }
        return items;
    }

    // A phone counts as notified only if its envelope carried a card's notice and was not
    // rejected. Removals are recorded along with the phones that did not hear of them, whether
    // held back here or refused.
    void record_in_book(const Rejections& rejections) {
        for (const auto& rejection : rejections) unreached_.insert(rejection.recipient);
        for (const Delivery& delivery : deliveries_) {
            if (!delivery.card || unreached_.contains(delivery.peer->id)) continue;
            session_.notices.record_notice(*delivery.card, delivery.peer->id, delivery.reason);
        }
        for (const auto id : news_.removed_ids) session_.notices.record_removal(id, unreached_);
    }

private:
    bool is_target(const crypto::PublicDevice& peer) const {
        if (peer.id == session_.machine.id) return false;
        // Other payloads may go to computers too, as the host update does.
        if (news_.is_deck && peer.kind != wire::DeviceKind::Phone) return false;
        return !audience_.only || audience_.only->contains(peer.id);
    }

    Result<void> choose_deliveries() {
        device::State state;
        // The settings matter here only for choosing a card to wake for. Without cards the state
        // stays empty, no preferences are found, and the locked read is saved.
        if (!news_.cards.empty()) state = TRY(device::read_state_locked(session_.device.folder));
        for (const auto& peer : std::views::values(session_.membership.members)) {
            if (!is_target(peer)) continue;
            Delivery delivery{.peer = &peer};
            const auto* settings = lookup(state.push_settings, peer.id);
            add_wake(delivery, settings ? &settings->prefs : nullptr);
            add_dismissal(delivery);
            // An offline phone is skipped only if nothing in the payload calls for a notice. It
            // must be remembered, so that the book does not take it as told.
            if (audience_.live && !audience_.live->contains(peer.id) && !delivery.notice) {
                unreached_.insert(peer.id);
            } else {
                deliveries_.push_back(std::move(delivery));
            }
        }
        return {};
    }

    // Stops at the first card that this phone should be woken for and has not yet been told of for
    // that reason. A snapshot may hold several such cards, but only that one gets the notice.
    // `prefs` is null for a peer without push settings.
    void add_wake(Delivery& delivery, const wire::NotifyPrefs* prefs) {
        NoticeBook& book = session_.notices;
        for (const Card* card : news_.cards) {
            const auto reason = wake_reason(*card, prefs);
            if (!reason || book.already_notified(*card, delivery.peer->id, *reason)) continue;
            delivery.options = {.collapse_id = book.collapse_id_for(card->id),
                                .kind = HeaderKind::NeedsYou};
            delivery.notice = card_notice(*card, audience_.chats, session_.machine);
            delivery.card = card;
            delivery.reason = *reason;
            return;
        }
    }

    // The first removed id that the book knows decides. If this phone was never told of that card,
    // it gets the removal without a notice. `add_wake` cannot have set one before, because removed
    // ids are kept only when there are no cards.
    void add_dismissal(Delivery& delivery) const {
        for (const std::string_view id : news_.removed_ids) {
            const device::PushedCard* told = session_.notices.notified(id);
            if (!told) continue;
            if (!told->peers.contains(delivery.peer->id)) return;
            delivery.options.collapse_id = told->collapse_id;
            delivery.options.dismiss = true;
            delivery.notice = dismiss_notice(std::string(id), session_.machine);
            return;
        }
    }

    /// Seals the notices of the phones that have a key, and gives the envelopes' counter. One write
    /// has all the counters on disk before anything that uses them is sent.
    Result<uint64_t> spend_counters() {
        const int64_t now = unix_seconds(wall_now());
        uint64_t counter = 0;
        // With `send_counter` at 41, every envelope of the batch gets 42. Each phone with a notice
        // also moves its own `notice_counter` on by one, say from 7 to 8, so the two run
        // independently.
        TRY(device::update_state(session_.device.folder, [&](device::State& state) {
            counter = ++state.send_counter;
            for (Delivery& delivery : deliveries_) {
                auto* settings = lookup(state.push_settings, delivery.peer->id);
                if (!settings || !delivery.notice) continue;
                delivery.notice->counter = ++settings->notice_counter;
                delivery.notice->sent_at = now;
                // Sealed inside the update because the key lies in the state, and after the
                // counter and time are set, since they are part of what is sealed.
                delivery.options.notice = seal_push_notice(settings->notice_key, *delivery.notice);
            }
        }));
        return counter;
    }

    RelaySession& session_;
    const wire::Payload& payload_;
    const Audience& audience_;
    const CardNews news_;
    std::vector<Delivery> deliveries_;
    /// Held back, or refused by the relay.
    IdSet unreached_;
};

void save_notice_book(RelaySession& session) {
    // Most pushes leave the book as it was and need no write. A failed save is only logged, as the
    // envelopes have already gone out.
    if (!std::exchange(session.notices.dirty, false)) return;
    const auto saved = device::update_state(session.device.folder, [&](device::State& state) {
        state.pushed_cards = session.notices.cards;
    });
    if (!saved) log_line("pelko-remote: could not save notification state: {}", saved.error());
}

}  // namespace

Result<Rejections> push_payload(RelaySession& session, const wire::Payload& payload,
                                const Audience& audience) {
    // If sealing or sending fails, the function returns before the book is touched, so a later
    // push can still give the same notice.
    EnvelopeBatch batch(session, payload, audience);
    auto hellos =
        TRY(run_blocking([&] { return seal_hello_to_peers(session.device, session.membership); }));
    auto envelopes = TRY(run_blocking([&] { return batch.seal(); }));
    device::SendReport report = TRY(send_envelopes(session.connection, session.device,
                                                   std::move(hellos), std::move(envelopes)));
    batch.record_in_book(report.rejections);
    save_notice_book(session);
    return std::move(report.rejections);
}

Result<void> push_to_phones(RelaySession& session, const wire::Payload& payload,
                            const IdSet& phones) {
    // Without this, an empty set would still reach `push_payload`, which seals and sends hellos
    // even when no member is targeted.
    if (phones.empty()) return {};
    const Rejections rejections = TRY(push_payload(session, payload, {.only = &phones}));
    log_rejections("an update", rejections);
    return {};
}

Result<void> push_host_update(RelaySession& session, const wire::HostUpdate& update) {
    const wire::RemoteStatus status = session.bridge.account.status.snapshot();
    // Computers count here as well as phones. If nobody is online the set is empty, which as
    // `only` means no one, whereas a null pointer would mean everyone.
    IdSet online;
    for (const wire::RemoteDevice& row : status.devices) {
        if (row.connected == true) online.insert(row.device_id);
    }
    TRY(push_payload(session, wire::payload::HostUpdate{update}, {.only = &online}));
    return {};
}

}  // namespace pelko::bridge
