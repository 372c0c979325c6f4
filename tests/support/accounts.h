/*
 * Makes real keys and a signed membership log for tests. Each change is signed by the computer and
 * linked to the head of the log so far, which is verified anew whenever the membership is asked
 * for.
 */
#pragma once

#include <string>
#include <vector>

#include "remote/crypto/membership.h"

namespace pelko::test {

/// Fresh keys, and what others know of them.
struct TestDevice {
    explicit TestDevice(crypto::DeviceKind kind)
        : keys{.name = "Test device",
               .kind = kind,
               .signing = crypto::SigningKey(crypto::SecretKey::random()),
               .box = crypto::BoxKey(crypto::SecretKey::random())} {}

    crypto::DeviceKeys keys;
    // Must stay below `keys`, from which it is made.
    crypto::PublicDevice device = public_device_of_keys(keys);
};

/// An account that a computer has founded and one phone has joined.
struct TestAccount {
    // By now the members are set, so the phone's entry follows the genesis entry.
    TestAccount() { add(phone.device); }

    crypto::Membership membership() const {
        return verify_membership_log(log, id, std::nullopt).value();
    }
    void add(const crypto::PublicDevice& device) {
        log.push_back(make_add_entry(computer.keys, id, membership().head, device));
    }
    void revoke(const std::string& device_id) {
        log.push_back(make_revoke_entry(computer.keys, id, membership().head, device_id));
    }

    // Members are initialised in this order: the log needs the computer's keys, and the id needs
    // the log's first entry.
    TestDevice computer{crypto::DeviceKind::Machine};
    TestDevice phone{crypto::DeviceKind::Phone};
    std::vector<crypto::SignedEntry> log{make_genesis_entry(computer.keys)};
    std::string id = account_id_of(log.front());
};

}  // namespace pelko::test
