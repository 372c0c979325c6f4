#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct crypto_hash_sha256_state;

namespace pelko {

using Sha256Digest = std::array<uint8_t, 32>;

/// Also the content id of a blob: nothing but the bytes goes into it.
Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

/// SHA-256 of bytes that arrive in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();

    Sha256& update(std::string_view bytes);
    Sha256Digest finish();

private:
    std::unique_ptr<crypto_hash_sha256_state> state_;
};

/// SipHash-1-3 with zero keys: a fingerprint that stays the same from one run to the next.
uint64_t siphash13(std::string_view bytes);

}  // namespace pelko
