/*
 * Wraps libsodium's random numbers, signatures, boxes and authenticated encryption. The library
 * has to be started first, so the key constructors shown here, fill_random, verify_signature and
 * the aead functions call start_sodium, while sign, seal and open on a key object do not and lean
 * on its constructor. Bad input is reported through the return value; only a failed start ends the
 * process.
 */
#include "remote/crypto/primitives.h"

#include <sodium.h>

#include <cstdlib>

#include "base/encoding.h"
#include "base/ids.h"
#include "base/log.h"

namespace pelko::crypto {
namespace {

constexpr int base64_variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

/// Lets libsodium open the random source and pick its fastest code for this processor.
void start_sodium() {
    // The static is initialised once, even when several threads arrive together, and later calls
    // only read it. sodium_init returns 1 when it had already run, so only a negative result is a
    // failure.
    static const bool started = sodium_init() >= 0;
    if (started) return;
    write_log_line("the operating system's random generator failed");
    std::abort();
}

const uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

uint8_t* writable_bytes_of(std::string& text) {
    return reinterpret_cast<uint8_t*>(text.data());
}

/// libsodium's form of a signing key: the seed, then the public key.
using ExpandedKey = Bytes<crypto_sign_SECRETKEYBYTES>;

}  // namespace

void wipe(std::span<uint8_t> bytes) {
    // Unlike a plain memset, sodium_memzero is not optimised away when the memory is never read
    // again.
    sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
}

void fill_random(std::span<uint8_t> bytes) {
    start_sodium();
    randombytes_buf(bytes.data(), bytes.size());
}

std::string random_hex(size_t count) {
    return to_hex(random_bytes(count));
}

SecretKey SecretKey::random() {
    SecretKey key;
    fill_random(key);
    return key;
}

std::string encode(std::span<const uint8_t> bytes) {
    return to_base64({reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                     Base64::UrlUnpadded);
}

bool decode_into(std::string_view text, std::span<uint8_t> bytes) {
    // libsodium 1.0.18 lets some bytes outside ASCII pass for digits.
    if (std::ranges::any_of(text, [](unsigned char c) { return c > 0x7F; })) return false;
    size_t size = 0;
    // Decoding fails when the text has a stray character or more bytes than fit, and the size
    // comparison catches text that is too short. A 32-byte key takes 43 digits; 42 give only 31
    // bytes. After a failure `bytes` may be partly written.
    return sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                             nullptr, base64_variant) == 0 &&
           size == bytes.size();
}

SigningKey::SigningKey(const SecretKey& seed) : seed_(seed) {
    start_sodium();
    ExpandedKey expanded;
    crypto_sign_seed_keypair(public_key_.data(), expanded.data(), seed.data());
    // The expanded form contains the seed, so no copy should stay on the stack. Only the seed and
    // public key are kept, and sign() rebuilds the rest.
    wipe(expanded);
}

Signature SigningKey::sign(std::string_view message) const {
    ExpandedKey expanded;
    // The inner copy returns the position just behind the seed, which is where the public key has
    // to go: bytes 0 to 31, then 32 to 63.
    std::ranges::copy(public_key_, std::ranges::copy(seed_, expanded.begin()).out);
    Signature signature;
    crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(),
                         expanded.data());
    wipe(expanded);
    return signature;
}

bool verify_signature(const PublicKey& key, std::string_view message, const Signature& signature) {
    start_sodium();
    return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(),
                                       key.data()) == 0;
}

BoxKey::BoxKey(const SecretKey& secret) : secret_(secret) {
    start_sodium();
    // Deriving the public key here means that it cannot disagree with the secret.
    crypto_scalarmult_base(public_key_.data(), secret.data());
}

std::optional<std::string> BoxKey::seal(const PublicKey& peer, const BoxNonce& nonce,
                                        std::string_view text) const {
    // The box is 16 bytes longer than the text, so 5 characters give 21 bytes. The nonce is not
    // included: the peer must get it some other way, and it must not be used twice between the
    // same two keys.
    std::string box(text.size() + crypto_box_MACBYTES, '\0');
    if (crypto_box_easy(writable_bytes_of(box), bytes_of(text), text.size(), nonce.data(),
                        peer.data(), secret_.data()) != 0) {
        return std::nullopt;
    }
    return box;
}

std::optional<std::string> BoxKey::open(const PublicKey& peer, const BoxNonce& nonce,
                                        std::string_view box) const {
    // Without this check the subtraction below would wrap around for a short box and ask for a
    // huge string. A box of exactly 16 bytes passes and can open to an empty text.
    if (box.size() < crypto_box_MACBYTES) return std::nullopt;
    std::string text(box.size() - crypto_box_MACBYTES, '\0');
    if (crypto_box_open_easy(writable_bytes_of(text), bytes_of(box), box.size(), nonce.data(),
                             peer.data(), secret_.data()) != 0) {
        return std::nullopt;
    }
    return text;
}

void aead_seal_in_place(const SecretKey& key, const AeadNonce& nonce,
                        std::string_view additional_data, std::string& text) {
    start_sodium();
    // The length is noted before the string grows to make room for the tag, and the pointers are
    // taken afterwards, because resize may move the buffer. Input and output are the same memory.
    // A nonce must serve only once per key.
    const size_t size = text.size();
    text.resize(size + aead_tag_bytes);
    crypto_aead_chacha20poly1305_ietf_encrypt(
        writable_bytes_of(text), nullptr, bytes_of(text), size, bytes_of(additional_data),
        additional_data.size(), nullptr, nonce.data(), key.data());
}

bool aead_open_in_place(const SecretKey& key, const AeadNonce& nonce,
                        std::string_view additional_data, std::string& box) {
    start_sodium();
    if (box.size() < aead_tag_bytes) return false;
    unsigned long long size = 0;
    // The additional data must equal what was given when sealing, or the tag does not match.
    // libsodium then clears the output, which here is also the input, so a failed box cannot be
    // tried again with another key.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            writable_bytes_of(box), &size, nullptr, bytes_of(box), box.size(),
            bytes_of(additional_data), additional_data.size(), nonce.data(), key.data()) != 0) {
        return false;
    }
    // Decryption leaves the tag's bytes behind the text; this cuts them off.
    box.resize(size);
    return true;
}

}  // namespace pelko::crypto
