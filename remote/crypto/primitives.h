#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/// The algorithms that devices agree on, over fixed-size keys. All of them may run on any thread.
namespace pelko::crypto {

template <size_t size>
using Bytes = std::array<uint8_t, size>;

/// Overwrites memory with zeros in a way that the optimiser keeps.
void wipe(std::span<uint8_t> bytes);
void wipe(std::string& text);

void fill_random(std::span<uint8_t> bytes);
/// Twice `count` hexadecimal digits.
std::string random_hex(size_t count);

/// A 32-byte secret, of which every copy is wiped when it goes.
struct SecretKey : Bytes<32> {
    ~SecretKey() { wipe(*this); }
    static SecretKey random();
};

using PublicKey = Bytes<32>;
using Signature = Bytes<64>;

/// Base64url without padding, the form in which all keys, nonces and boxes travel.
std::string encode(std::span<const uint8_t> bytes);
/// False unless the text is the canonical form of exactly as many bytes as `bytes` holds.
bool decode_into(std::string_view text, std::span<uint8_t> bytes);

template <class Fixed>
std::optional<Fixed> decode(std::string_view text) {
    Fixed bytes{};
    return decode_into(text, bytes) ? std::optional(bytes) : std::nullopt;
}

/// An Ed25519 key pair (RFC 8032).
class SigningKey {
public:
    explicit SigningKey(const SecretKey& seed);

    const PublicKey& public_key() const { return public_key_; }
    Signature sign(std::string_view message) const;

private:
    SecretKey seed_;
    PublicKey public_key_;
};

/// Strict: keys and signatures that are not canonical or of small order are refused.
bool verify_signature(const PublicKey& key, std::string_view message, const Signature& signature);

using BoxNonce = Bytes<24>;

/// An X25519 key pair (RFC 7748) for NaCl's boxes: XSalsa20 and Poly1305, the tag first.
class BoxKey {
public:
    explicit BoxKey(const SecretKey& secret);

    const PublicKey& public_key() const { return public_key_; }
    /// Nothing for a peer's key of small order, with which anybody could open the box.
    std::optional<std::string> seal(const PublicKey& peer, const BoxNonce& nonce,
                                    std::string_view text) const;
    std::optional<std::string> open(const PublicKey& peer, const BoxNonce& nonce,
                                    std::string_view box) const;

private:
    SecretKey secret_;
    PublicKey public_key_;
};

using AeadNonce = Bytes<12>;
inline constexpr size_t aead_tag_bytes = 16;

/// ChaCha20-Poly1305 (RFC 8439): turns `text` into its ciphertext followed by the tag.
void aead_seal_in_place(const SecretKey& key, const AeadNonce& nonce,
                        std::string_view additional_data, std::string& text);
/// The reverse: false, and the box left unusable, when it was not sealed so with that key.
bool aead_open_in_place(const SecretKey& key, const AeadNonce& nonce,
                        std::string_view additional_data, std::string& box);

}  // namespace pelko::crypto
