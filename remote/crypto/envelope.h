#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote/crypto/membership.h"
#include "remote/wire/payload.h"

/// One payload from one device to another: a signed header that the relay can read, around a box
/// that only the receiver can open. Replays and the sender's head are the caller's to check.
namespace pelko::crypto {

/// Tells the relay whether a phone should be woken.
enum class HeaderKind { NeedsYou, Normal };

struct EnvelopeHeader {
    uint32_t v = 1;
    std::string id;
    std::string account;
    std::string from;
    std::string to;
    HeaderKind kind = HeaderKind::Normal;
    std::string nonce;
    std::string box;
    std::optional<std::string> notice;
    std::optional<std::string> collapse_id;
    std::optional<bool> dismiss;
};

/// What is in the box.
struct Inner {
    uint32_t v = 1;
    std::string id;
    std::string from;
    std::string to;
    uint64_t counter = 0;
    std::string sent_at;
    Head head;
    wire::Payload payload;
    /// Its text held escapes of lone surrogates, read as U+FFFD so that the sender can be told:
    /// what it asks is refused, as it is not what the sender wrote.
    bool holds_lone_surrogates = false;
};

/// `env` is the header's text, exactly as it was signed.
struct SignedEnvelope {
    std::string env;
    std::string sig;

    size_t size() const { return env.size() + sig.size(); }
};

json::Form json_form(json::Tag<HeaderKind>);
json::Form json_form(json::Tag<EnvelopeHeader>);
json::Form json_form(json::Tag<Inner>);
json::Form json_form(json::Tag<SignedEnvelope>);

/// What the sender puts into the header, outside the box, for a phone's notification service.
struct EnvelopeOptions {
    std::optional<std::string> notice;
    std::optional<std::string> collapse_id;
    std::optional<bool> dismiss;
    /// When unset, it is "needs you" for a payload that brings a card which waits on the user.
    std::optional<HeaderKind> kind;
};

/// Seals a payload for one member, stamped with the log's account and head and the present time.
/// Gives nothing for a peer whose box key cannot keep a secret; the caller skips that peer.
std::optional<SignedEnvelope> seal_envelope(const DeviceKeys& keys, const Membership& membership,
                                            const PublicDevice& peer, uint64_t counter,
                                            const wire::Payload& payload,
                                            const EnvelopeOptions& options = {});

enum class OpenError {
    Malformed,
    /// For another account or another device.
    NotForUs,
    /// Not a member, as far as this device knows: a fresher device list may change that.
    UnknownSender,
    BadSignature,
    /// From a member that runs a newer program.
    UnsupportedVersion,
    Undecryptable,
    /// The box names another id, sender or receiver than the header.
    Mismatch,
};

/// Why an envelope stays closed.
struct OpenFailure {
    OpenFailure(OpenError error, std::string reason = {})
        : error(error), reason(std::move(reason)) {}
    bool operator==(OpenError other) const { return error == other; }

    OpenError error;
    /// When a member's content does not read as what it claims to be, the reader's own words.
    std::string reason;
};

/// Reads the content as every record of the wire is read: a member given twice is refused.
Result<Inner, OpenFailure> open_envelope(const DeviceKeys& keys, const Membership& membership,
                                         const SignedEnvelope& envelope);

}  // namespace pelko::crypto
