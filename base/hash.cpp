/*
 * Computes SHA-256 through libsodium, whole or in pieces, and SipHash-1-3 by its own code. The
 * one-shot functions go through the `Sha256` class, so both ways give the same digest.
 */
#include "base/hash.h"

#include <sodium.h>

#include <bit>

#include "base/encoding.h"

namespace pelko {
namespace {

/// libsodium has only SipHash-2-4.
class SipState {
public:
    void absorb(uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    }

    uint64_t finish() {
        v2 ^= 0xff;
        for (int i = 0; i < 3; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    // Each line uses what the lines before it have just changed, so their order is part of the
    // result.
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    }

    uint64_t v0 = 0x736f6d6570736575;
    uint64_t v1 = 0x646f72616e646f6d;
    uint64_t v2 = 0x6c7967656e657261;
    uint64_t v3 = 0x7465646279746573;
};

uint64_t little_endian(std::string_view bytes) {
    uint64_t word = 0;
    // Takes at most 8 bytes, as a ninth would be shifted by 64. The cast to `uint8_t` keeps a byte
    // such as 0x80 from spreading its sign over the higher bits. The bytes 01 02 give 0x0201 on
    // any machine.
    for (size_t i = 0; i < bytes.size(); ++i) word |= uint64_t(uint8_t(bytes[i])) << (8 * i);
    return word;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<crypto_hash_sha256_state>()) {
    crypto_hash_sha256_init(state_.get());
}

// Defined here because the header only declares the state's type, and deleting it needs the whole
// type.
Sha256::~Sha256() = default;

Sha256& Sha256::update(std::string_view bytes) {
    crypto_hash_sha256_update(state_.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
    return *this;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest;
    // This uses up the state, so another digest needs a new `Sha256`.
    crypto_hash_sha256_final(state_.get(), digest.data());
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    return Sha256().update(bytes).finish();
}

std::string sha256_hex(std::string_view bytes) {
    return to_hex(as_bytes(sha256(bytes)));
}

uint64_t siphash13(std::string_view bytes) {
    SipState state;
    const uint64_t length = bytes.size();
    for (; bytes.size() >= 8; bytes.remove_prefix(8))
        state.absorb(little_endian(bytes.substr(0, 8)));
    // At most 7 bytes are left, so the top byte is free for the length modulo 256. Of 10 bytes, 8
    // went in above, and this word holds the last 2 with 10 at the top. Empty input still absorbs
    // this one word.
    state.absorb(length << 56 | little_endian(bytes));
    return state.finish();
}

}  // namespace pelko
