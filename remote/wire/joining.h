#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/tag.h"
#include "remote/wire/device.h"

namespace pelko::wire {

// Every `expires_at` is the relay's, in Unix milliseconds, and a fingerprint is six comparison
// words.

/// The code with which this computer asks to join an account.
struct JoinStart {
    std::string code;  ///< As it is shown.
    std::string raw_code;
    std::string fingerprint;  ///< This computer's.
    std::uint64_t expires_at = 0;
    std::string relay;
    bool operator==(const JoinStart&) const = default;
};

/// The code with which this computer invites another device.
struct PairingInvite {
    std::string code;  ///< As it is shown.
    std::string raw_code;
    std::string qr;  ///< The text to show as a QR code.
    std::uint64_t expires_at = 0;
    bool operator==(const PairingInvite&) const = default;
};

/// Nobody has approved or claimed the code yet.
struct CodeWaiting {
    std::uint64_t expires_at = 0;
    bool operator==(const CodeWaiting&) const = default;
};

/// The code can no longer be used.
struct CodeExpired {
    bool operator==(const CodeExpired&) const = default;
};

/// A member approved; the user has yet to compare the account's words.
struct JoinApproved {
    std::string account_fingerprint;
    bool operator==(const JoinApproved&) const = default;
};

struct Joined {
    std::string account_fingerprint;
    bool operator==(const Joined&) const = default;
};

/// How far this computer's join has come.
using JoinPoll = std::variant<CodeWaiting, CodeExpired, JoinApproved, Joined>;

/// A device claimed the code.
struct PairingReady {
    std::string device_id;
    std::string fingerprint;
    std::uint64_t expires_at = 0;
    bool operator==(const PairingReady&) const = default;
};

/// How far the pairing of an invited device has come.
using PairingPoll = std::variant<CodeWaiting, PairingReady, CodeExpired>;

/// The device that shows a code and waits for this computer's approval.
struct JoinLookup {
    std::string device_id;
    DeviceKind kind = DeviceKind::Machine;
    std::optional<std::string> name;  ///< If it was on the account before.
    std::string fingerprint;
    bool operator==(const JoinLookup&) const = default;
};

struct JoinGranted {
    std::string account_id;
    bool operator==(const JoinGranted&) const = default;
};

/// The relay's answer to a join poll.
using JoinStatus = std::variant<CodeWaiting, JoinGranted>;

json::Form json_form(json::Tag<JoinStart>);
json::Form json_form(json::Tag<PairingInvite>);
json::Form json_form(json::Tag<JoinPoll>);
json::Form json_form(json::Tag<PairingPoll>);
json::Form json_form(json::Tag<JoinLookup>);
json::Form json_form(json::Tag<JoinStatus>);

}  // namespace pelko::wire
