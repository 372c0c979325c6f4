/*
 * Sets up the state of one relay connection and sends sealed payloads over it. `refresh_members`
 * replaces the membership and the phones online; `is_phone` and `send_to_device` go by that
 * membership until the next refresh. What the relay refuses comes back as a list, apart from
 * errors.
 */
#include "remote/bridge/session.h"

#include <ranges>

#include "base/log.h"
#include "remote/account/device_list.h"
#include "remote/bridge/machine_reports.h"

namespace pelko::bridge {

RelaySession::RelaySession(Bridge& bridge, const relay::Member& member,
                           relay::RelayConnection& connection, NoticeBook& notices, Semaphore& turn)
    : bridge(bridge),
      member(member),
      connection(connection),
      notices(notices),
      turn(turn),
      device{member.keys, bridge.account.config.state_folder},
      machine{device_id_of(member.keys), member.keys.name},
      machine_info([this](Depth depth) {
          // `this->` is needed because the constructor's parameter `bridge` hides the member. The
          // lambdas keep `this`, so a session must stay where it was built.
          return collect_machine_info(this->bridge.core, machine.id, depth);
      }),
      routines([this](Depth) { return collect_routines(this->bridge.core, machine.id); }),
      computer_inbox(bridge.computer_requests.open()) {}

// An id that is not in the member list counts as no phone.
bool is_phone(const RelaySession& session, std::string_view device_id) {
    const auto* member = lookup(session.membership.members, device_id);
    return member && member->kind == wire::DeviceKind::Phone;
}

Result<void> refresh_members(RelaySession& session) {
    auto [membership, phones] = TRY(refresh_device_list(session.bridge.account, session.member));
    // Compares with the old membership, so it must run before that is replaced. While the old one
    // is empty, each listed id is welcomed.
    for (const std::string& id : std::views::keys(membership.members)) {
        if (!session.membership.members.contains(id)) welcome_member(session, id);
    }
    session.membership = std::move(membership);
    session.peers = std::move(phones);
    session.watched_threads.keep_only(session.peers);
    session.previews.keep_only(session.peers);
    return {};
}

Result<Rejections> send_to_device(RelaySession& session, const std::string& to,
                                  const std::vector<wire::Payload>& payloads,
                                  std::optional<uint64_t> counter) {
    std::vector<device::SealedItem> items;
    for (const wire::Payload& payload : payloads) {
        // With counter 7 and three payloads, the first is sealed with 7 and the others with none.
        // Nothing is sent until all are sealed.
        auto sealed = TRY(run_blocking([&] {
            return seal_payload_to_peers(session.device, session.membership, {to}, payload,
                                         std::exchange(counter, std::nullopt));
        }));
        std::ranges::move(sealed, std::back_inserter(items));
    }
    return TRY(send_envelopes(session.connection, session.device, {}, std::move(items))).rejections;
}

void log_rejections(std::string_view what, const Rejections& rejections) {
    for (const auto& [recipient, reason] : rejections) {
        log_line("pelko-remote: the relay did not take {} for {}: {}", what, recipient, reason);
    }
}

// The apology for an oversized reply hangs on this exact text.
bool is_too_large(const device::Rejection& rejection) {
    return rejection.reason == "too large";
}

}  // namespace pelko::bridge
