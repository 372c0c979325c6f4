/*
 * Moves data between the stored state, the membership list and the relay. A refresh yields a
 * verified membership, sealing turns it into one envelope for each peer, and sending packs the
 * envelopes into batches and matches the relay's answers to their recipients. The stored stamp and
 * the set of greeted peers decide who gets a hello. They are updated only after sending, so a
 * hello that was merely sealed does not count as delivered.
 */
#include "remote/device/peers.h"

#include "base/distribution.h"
#include "base/runtime.h"
#include "base/utility.h"
#include "remote/relay/accounts.h"

namespace pelko::device {
namespace {

constexpr size_t max_batch_envelopes = 32;
constexpr size_t max_batch_bytes = 921'600;
// Must stay below the limit of a batch, or an envelope could fit in none. Three of this size make
// 786,432 bytes and share a batch, while a fourth would exceed it.
constexpr size_t max_envelope_bytes = 262'144;

// A change of either part makes the stamp differ from the stored one, and then every other member
// is greeted again.
std::string hello_stamp() {
    return fmt::format("{}:{}", distribution::version, wire::current_feature_level);
}

/// Why items did not get through, by their positions.
using Reasons = std::map<size_t, std::string>;

/// Takes the items' envelopes and sends them in their order.
Result<Reasons> send_in_batches(relay::RelayConnection& connection, std::span<SealedItem> items) {
    Reasons reasons;
    for (size_t next = 0; next < items.size();) {
        std::vector<size_t> positions;
        std::vector<crypto::SignedEnvelope> batch;
        for (size_t bytes = 0; next < items.size() && batch.size() < max_batch_envelopes; ++next) {
            crypto::SignedEnvelope& envelope = items[next].envelope;
            if (envelope.size() > max_envelope_bytes) {
                // Given a reason here, as if the relay had rejected it, and passed over, so that
                // one oversized item does not stop the rest.
                reasons.emplace(next, "too large");
                continue;
            }
            bytes += envelope.size();
            // Leaves before `next` advances and before the envelope is moved, so this item opens
            // the next batch. Of four envelopes of 250,000 bytes, three go out together and the
            // fourth follows alone.
            if (bytes > max_batch_bytes) break;
            positions.push_back(next);
            batch.push_back(std::move(envelope));
        }
        // The first envelope of acceptable size fits in a batch, so an empty one means that all
        // remaining items were too large.
        if (batch.empty()) break;
        const auto receipt = TRY(relay_send_batch(connection, std::move(batch)));
        // The relay counts within the batch, and `positions` leads back to the items. If item 1 of
        // three was too large, the batch holds items 0 and 2, and a rejected index 1 means item 2.
        // An index beyond the batch is ignored.
        for (const auto& [index, reason] : receipt.rejected) {
            if (index < positions.size()) reasons.emplace(positions[index], reason);
        }
    }
    return reasons;
}

void record_hellos(State& state, const std::vector<std::string>& greeted) {
    // The set belongs to the old stamp, so it is emptied before the newly greeted peers are added.
    if (std::exchange(state.hello_stamp, hello_stamp()) != hello_stamp()) state.hello_sent.clear();
    state.hello_sent.insert(greeted.begin(), greeted.end());
}

}  // namespace

Result<crypto::Membership> refresh_membership(const Device& device, const relay::RelayApi& api) {
    const std::string account = TRY(require_account_id(device.folder));
    // Read before the fetch: a head that another refresh stores meanwhile may be newer than this
    // list, which is no rollback.
    const auto seen = TRY(read_state_locked(device.folder)).head;
    const auto list = TRY(relay::get_device_list({api, device.keys, account}));
    auto membership =
        TRY(run_blocking([&] { return verify_membership_log(list.log, account, seen); }));
    // Reached only when the list has passed verification, so a refused list leaves the stored head
    // as it was.
    TRY(update_state(device.folder, [&](State& state) { advance_head(state, membership); }));
    return membership;
}

Result<std::vector<SealedItem>> seal_payload_to_peers(const Device& device,
                                                      const crypto::Membership& membership,
                                                      const IdSet& recipients,
                                                      const wire::Payload& payload,
                                                      std::optional<uint64_t> counter) {
    const std::string own_id = device_id_of(device.keys);
    std::vector<SealedItem> items;
    for (const auto& [id, peer] : membership.members) {
        if (id == own_id || !recipients.contains(id)) continue;
        // Reserved at the first peer that qualifies and then shared by the rest. It is reserved
        // before sealing, so a failed seal does not give it back.
        if (!counter) counter = TRY(reserve_send_counter(device.folder));
        // A peer for which no envelope can be sealed is left out, so there may be fewer items than
        // recipients.
        if (auto envelope = seal_envelope(device.keys, membership, peer, *counter, payload)) {
            items.push_back({id, *std::move(envelope)});
        }
    }
    return items;
}

Result<std::vector<SealedItem>> seal_hello_to_peers(const Device& device,
                                                    const crypto::Membership& membership) {
    const State state = TRY(read_state_locked(device.folder));
    const bool is_new_hello = state.hello_stamp != hello_stamp();
    IdSet recipients;
    for (const auto& id : std::views::keys(membership.members)) {
        // This device's own id may get in here as well. Sealing skips it.
        if (is_new_hello || !state.hello_sent.contains(id)) recipients.insert(id);
    }
    const wire::payload::Hello hello{.name = device.keys.name,
                                     .app_version = std::string(distribution::version),
                                     .feature_level = wire::current_feature_level};
    return seal_payload_to_peers(device, membership, recipients, hello);
}

Result<SendReport> send_envelopes(relay::RelayConnection& connection, const Device& device,
                                  std::vector<SealedItem> hellos, std::vector<SealedItem> others) {
    // Taken before the move empties the vector. Hellos come first in the joined list, so this
    // number is the border between the two kinds.
    const size_t hello_count = hellos.size();
    std::vector<SealedItem> items = std::move(hellos);
    std::ranges::move(others, std::back_inserter(items));
    // If a batch fails, the function returns here and records no hello, so peers greeted by
    // earlier batches will be greeted again.
    const Reasons reasons = TRY(send_in_batches(connection, items));

    std::vector<std::string> greeted;
    SendReport report;
    for (size_t index = 0; index < items.size(); ++index) {
        // Still valid after sending, because only the envelopes were moved out of the items.
        const std::string& recipient = items[index].recipient;
        const std::string* reason = lookup(reasons, index);
        if (index < hello_count) {
            // A rejected hello is not recorded and does not appear in the report either. Its peer
            // stays among those to greet next time.
            if (!reason) greeted.push_back(recipient);
        } else {
            report.recipients.push_back(recipient);
            if (reason) report.rejections.push_back({recipient, *reason});
        }
    }
    if (hello_count > 0) {
        TRY(update_state(device.folder, [&](State& state) { record_hellos(state, greeted); }));
    }
    return report;
}

}  // namespace pelko::device
