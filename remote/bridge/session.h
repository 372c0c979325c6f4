#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/bridge/background_replies.h"
#include "remote/bridge/bridge.h"
#include "remote/bridge/coalesced_job.h"
#include "remote/bridge/computer_outbox.h"
#include "remote/bridge/computer_rules.h"
#include "remote/bridge/deck_push.h"
#include "remote/bridge/notice_book.h"
#include "remote/bridge/preview_outbox.h"
#include "remote/bridge/watched_threads.h"
#include "remote/device/peers.h"

namespace pelko::bridge {

/// What lasts as long as one connection to the relay. It handles one event at a time: whoever is
/// given a session holds its `turn`, and may wait without anything in it changing.
struct RelaySession {
    RelaySession(Bridge& bridge, const relay::Member& member, relay::RelayConnection& connection,
                 NoticeBook& notices, Semaphore& turn);
    ~RelaySession() {
        replies.close();
        bridge.computer_requests.close(computer_inbox);
    }

    Bridge& bridge;
    const relay::Member& member;
    relay::RelayConnection& connection;
    NoticeBook& notices;
    Semaphore& turn;
    const device::Device device;
    /// This computer.
    const Machine machine;

    /// The device list as it was last verified.
    crypto::Membership membership;
    /// The phones that are online.
    IdSet peers;

    DeckPush deck;
    WatchedThreads watched_threads;
    DeckReplyTokens deck_tokens;
    CoalescedJob machine_info;
    CoalescedJob routines;
    PreviewOutbox previews;
    const BackgroundReplies replies;
    /// What this computer asks of others while it is connected.
    const Channel<ComputerRequest> computer_inbox;
    ComputerOutbox computer_outbox;
};

bool is_phone(const RelaySession& session, std::string_view device_id);

/// Fetches the device list anew. Those who left are forgotten, and those who joined get the deck.
Result<void> refresh_members(RelaySession& session);

using Rejections = std::vector<device::Rejection>;

/// Sends payloads to one member, together and in order, and waits for the relay's receipt. The
/// first payload takes the counter given, which was reserved for it.
Result<Rejections> send_to_device(RelaySession& session, const std::string& to,
                                  const std::vector<wire::Payload>& payloads,
                                  std::optional<uint64_t> counter = {});

/// `what` names what was sent, such as "a reply".
void log_rejections(std::string_view what, const Rejections& rejections);

bool is_too_large(const device::Rejection& rejection);

}  // namespace pelko::bridge
