#pragma once

#include <string>
#include <string_view>

#include "base/json/tag.h"
#include "remote/crypto/primitives.h"
#include "remote/wire/device.h"

/// Who a device is: its keys, the id that follows from them, and the words by which people know it.
namespace pelko::crypto {

using wire::DeviceKind;

/// This device's own identity.
struct DeviceKeys {
    std::string name;
    DeviceKind kind = DeviceKind::Machine;
    std::string created_at;
    SigningKey signing;
    BoxKey box;
};

/// What everybody may know of a device. The keys are base64url.
struct PublicDevice {
    std::string id;
    std::string sign_pub;
    std::string box_pub;
    DeviceKind kind = DeviceKind::Machine;
    bool operator==(const PublicDevice&) const = default;
};
json::Form json_form(json::Tag<PublicDevice>);

/// 32 hexadecimal digits: half the SHA-256 of the signing key.
std::string device_id_for_key(const PublicKey& signing_key);
std::string device_id_of(const DeviceKeys& keys);
PublicDevice public_device_of_keys(const DeviceKeys& keys);
/// Whether both keys are well-formed and the id is that of the signing key.
bool device_id_matches_keys(const PublicDevice& device);

/// What a signature is for. One that was made for one purpose is worthless for every other.
enum class SignContext { Entry, Request, Ws, Envelope, Join };

/// The bytes that are really signed: the context's prefix, then the message.
std::string context_message(SignContext context, std::string_view message);
std::string sign_with_context(const DeviceKeys& keys, SignContext context,
                              std::string_view message);
/// False also for a key or signature that does not decode.
bool verify_with_context(SignContext context, std::string_view message, std::string_view public_key,
                         std::string_view signature);

/// Six words that stand for an account's id, for people to compare between two screens.
std::string account_words(std::string_view bytes);
/// Six words that stand for a device's keys and kind.
std::string device_words(const PublicDevice& device);

}  // namespace pelko::crypto
