#pragma once

#include <string>
#include <vector>

#include "remote/device/state_file.h"
#include "remote/relay/connection.h"

/// This device among the other members: who they are, greeting them, and sending to them.
/// The state's lock is never held while the relay is asked.
namespace pelko::device {

struct Device {
    crypto::DeviceKeys keys;
    /// The state folder.
    Path folder;
};

/// Fetches the account's device list, verifies it against the stored head and stores its head.
Result<crypto::Membership> refresh_membership(const Device& device, const relay::RelayApi& api);

struct SealedItem {
    std::string recipient;
    crypto::SignedEnvelope envelope;
};

/// Seals one payload for each of the recipients that is another member, under one counter: the one
/// given, reserved before and not used since, or else a fresh one. With none to seal for, no
/// counter is spent.
Result<std::vector<SealedItem>> seal_payload_to_peers(const Device& device,
                                                      const crypto::Membership& membership,
                                                      const IdSet& recipients,
                                                      const wire::Payload& payload,
                                                      std::optional<uint64_t> counter = {});

/// This version's hello, for the members that do not have it yet.
Result<std::vector<SealedItem>> seal_hello_to_peers(const Device& device,
                                                    const crypto::Membership& membership);

struct Rejection {
    std::string recipient;
    std::string reason;
};

/// What became of the envelopes that were not hellos.
struct SendReport {
    /// Of all of them, rejected or not.
    std::vector<std::string> recipients;
    std::vector<Rejection> rejections;
};

/// Sends the hellos and then the others, in batches of a size that the relay takes, and records
/// which peers now have the hello. When a batch fails, those before it stay sent.
Result<SendReport> send_envelopes(relay::RelayConnection& connection, const Device& device,
                                  std::vector<SealedItem> hellos, std::vector<SealedItem> others);

}  // namespace pelko::device
