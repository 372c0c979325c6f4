/*
 * Derives a device's public identity from its key pairs and signs or verifies messages bound to a
 * purpose. The id comes from the signing key alone, so anyone holding a PublicDevice can compute
 * it again and compare. Signing and verifying both build their bytes through context_message,
 * which keeps the two sides in step. The comparison words come from a hash, so both screens must
 * feed in the same bytes.
 */
#include "remote/crypto/identity.h"

#include "base/encoding.h"
#include "base/hash.h"
#include "base/json/form.h"
#include "base/text.h"

namespace pelko::crypto {
namespace {

constexpr size_t device_id_length = 32;
constexpr size_t words_shown = 6;

// Indexed by the value of SignContext, so the order must follow the enum. The names are part of
// the signed bytes: changing one makes earlier signatures under it fail.
constexpr std::array<std::string_view, 5> context_names = {"entry", "request", "ws", "envelope",
                                                           "join"};

constexpr std::string_view comparison_words[] = {
#include "remote/crypto/comparison_words.inc"
};
// A whole byte serves as index, so 256 words cover each value from 0 to 255 without a range check.
static_assert(std::size(comparison_words) == 256);
static_assert(std::ranges::adjacent_find(comparison_words, std::greater_equal{}) ==
                  std::end(comparison_words),
              "the words are in order, and so all different");

}  // namespace

json::Form json_form(json::Tag<PublicDevice>) {
    return json::record("PublicDevice", json::required("id", &PublicDevice::id),
                        json::required("signPub", &PublicDevice::sign_pub),
                        json::required("boxPub", &PublicDevice::box_pub),
                        json::required("kind", &PublicDevice::kind));
}

std::string device_id_for_key(const PublicKey& signing_key) {
    return sha256_hex(as_bytes(signing_key)).substr(0, device_id_length);
}

std::string device_id_of(const DeviceKeys& keys) {
    return device_id_for_key(keys.signing.public_key());
}

PublicDevice public_device_of_keys(const DeviceKeys& keys) {
    return {.id = device_id_of(keys),
            .sign_pub = encode(keys.signing.public_key()),
            .box_pub = encode(keys.box.public_key()),
            .kind = keys.kind};
}

bool device_id_matches_keys(const PublicDevice& device) {
    // The box key is decoded only to see that it is well-formed; the id does not depend on it.
    const auto signing_key = decode<PublicKey>(device.sign_pub);
    return signing_key && decode<PublicKey>(device.box_pub) &&
           device.id == device_id_for_key(*signing_key);
}

std::string context_message(SignContext context, std::string_view message) {
    // For Ws and "hi" this gives "pelko-remote/v1/ws", a newline and "hi". No context name holds a
    // newline, so the first one ends the prefix and two contexts cannot yield the same bytes.
    return fmt::format("pelko-remote/v1/{}\n{}", context_names[std::to_underlying(context)],
                       message);
}

std::string sign_with_context(const DeviceKeys& keys, SignContext context,
                              std::string_view message) {
    return encode(keys.signing.sign(context_message(context, message)));
}

bool verify_with_context(SignContext context, std::string_view message, std::string_view public_key,
                         std::string_view signature) {
    const auto key = decode<PublicKey>(public_key);
    const auto decoded = decode<Signature>(signature);
    return key && decoded && verify_signature(*key, context_message(context, message), *decoded);
}

std::string account_words(std::string_view bytes) {
    const Sha256Digest digest = sha256(bytes);
    const auto word_for = [](uint8_t byte) { return comparison_words[byte]; };
    // Each of the first six digest bytes picks one word, so the phrase carries 48 bits of the
    // hash.
    return text::join(std::span(digest).first(words_shown) | std::views::transform(word_for), " ");
}

std::string device_words(const PublicDevice& device) {
    const auto raw = [](std::string_view key) {
        return from_base64(key, Base64::UrlUnpadded).value_or("");
    };
    return account_words(fmt::format("{}{}\n{}", raw(device.sign_pub), raw(device.box_pub),
                                     json::name_of(device.kind)));
}

}  // namespace pelko::crypto
