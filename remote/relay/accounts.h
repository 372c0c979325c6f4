#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/crypto/membership.h"
#include "remote/relay/api.h"

/// The requests that found an account and read or extend its device list.
namespace pelko::relay {

struct RelayDevice {
    std::string device_id;
    bool connected = false;
    std::optional<uint64_t> last_seen_at;
};

/// Which devices the relay says are online.
struct RelayView {
    std::vector<RelayDevice> devices;
};

/// As the relay sent it: nothing in it counts until the log has been verified.
struct DeviceList {
    std::vector<crypto::SignedEntry> log;
    RelayView relay;
};

/// The head of the log after an entry was appended, as the relay reports it.
struct Appended {
    uint64_t seq = 0;
    std::string head;
};

json::Form json_form(json::Tag<RelayDevice>);
json::Form json_form(json::Tag<RelayView>);
json::Form json_form(json::Tag<DeviceList>);
json::Form json_form(json::Tag<Appended>);

/// Gives the id under which the relay says it keeps the account, for the caller to check.
RelayResult<std::string> create_account(const RelayApi& api, const crypto::SignedEntry& genesis);

RelayResult<DeviceList> get_device_list(const Member& member);

/// Appends the add entry for the device that waits behind a join code.
RelayResult<Appended> post_approval(const Member& member, std::string_view code,
                                    const crypto::SignedEntry& entry);
RelayResult<Appended> post_revocation(const Member& member, const crypto::SignedEntry& entry);

}  // namespace pelko::relay
