#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "remote/crypto/identity.h"

/// Who belongs to an account. The relay keeps the list as a log of signed entries, each linked to
/// the hash of the one before; a device believes only what it has verified from the first entry on.
namespace pelko::crypto {

enum class EntryKind { Genesis, Add, Revoke };

struct EntryBody {
    uint32_t v = 1;
    uint64_t seq = 0;
    std::optional<std::string> prev;
    std::optional<std::string> account;
    EntryKind kind = EntryKind::Genesis;
    std::string by;
    std::string at;
    std::optional<PublicDevice> device;
    std::optional<std::string> target;
};

/// `body` stays the very text that was signed: it is hashed and verified, never written anew.
struct SignedEntry {
    std::string body;
    std::string sig;
};

/// The last entry that a device has accepted.
struct Head {
    uint64_t seq = 0;
    std::string hash;
    bool operator==(const Head&) const = default;
};

json::Form json_form(json::Tag<EntryKind>);
json::Form json_form(json::Tag<EntryBody>);
json::Form json_form(json::Tag<SignedEntry>);
json::Form json_form(json::Tag<Head>);

struct RejectedEntry {
    std::string reason;
    /// The device that the entry would have added, as far as that can be read.
    std::optional<std::string> device_id;
    size_t index = 0;
    bool operator==(const RejectedEntry&) const = default;
};

using Members = std::map<std::string, PublicDevice, std::less<>>;

/// What a verified log says.
struct Membership {
    std::string account;
    Head head;
    /// Of every accepted entry, by its `seq`.
    std::vector<std::string> hashes;
    /// The first entry that broke a rule, and all after it.
    std::vector<RejectedEntry> rejected;
    Members members;
    std::set<std::string, std::less<>> revoked;
    /// Who signed the entry of each device that was ever added.
    std::map<std::string, std::string, std::less<>> added_by;

    /// Whether this log has that very entry, so that whoever saw it saw a part of this log.
    bool holds(const Head& seen) const {
        return seen.seq < hashes.size() && hashes[seen.seq] == seen.hash;
    }
};

/// Why a log is refused as a whole.
struct MembershipError {
    enum class Kind { Empty, BadGenesis, ForeignAccount, Rollback };
    Kind kind;
    uint64_t seq = 0;  ///< For a rollback: the entry that this device saw and the log lacks.

    std::string text() const;
    operator Error() const { return {text()}; }
    bool operator==(const MembershipError&) const = default;
};

/// Verifies the log of `account`. `expected` is the head that this device accepted before: a log
/// that is behind it or forks from it is refused.
Result<Membership, MembershipError> verify_membership_log(std::span<const SignedEntry> log,
                                                          std::string_view account,
                                                          const std::optional<Head>& expected);

std::string entry_hash(const SignedEntry& entry);
/// An account is named after its first entry, so no relay can pass one log off as another.
std::string account_id_of(const SignedEntry& genesis);

SignedEntry sign_entry_body(const DeviceKeys& keys, const EntryBody& body);

/// The first entry of a new account, whose only member is this device.
SignedEntry make_genesis_entry(const DeviceKeys& keys);
/// The entries that follow `head`, signed by this device.
SignedEntry make_add_entry(const DeviceKeys& keys, const std::string& account, const Head& head,
                           const PublicDevice& device);
SignedEntry make_revoke_entry(const DeviceKeys& keys, const std::string& account, const Head& head,
                              const std::string& target);

}  // namespace pelko::crypto
