#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/tag.h"

namespace pelko::wire {

/// A secret text whose storage is zeroed before it is given back.
class WipedText {
public:
    WipedText() = default;
    WipedText(std::string text) : text_(std::move(text)) {}
    WipedText(const WipedText&) = default;
    WipedText& operator=(const WipedText& other);
    ~WipedText() { wipe(); }

    std::string_view view() const { return text_; }
    bool operator==(const WipedText&) const = default;

private:
    void wipe();

    std::string text_;
};

/// What a device needs to fetch and decrypt a file that waits on the relay.
struct BlobHandoff {
    std::string blob_id;
    WipedText key;                 ///< 32 bytes, in URL-safe base64 without padding.
    std::string nonce_prefix;      ///< 4 bytes, in the same form.
    std::uint32_t chunk_size = 0;  ///< Bytes of plaintext in each chunk.
    std::uint64_t cipher_size = 0;
    std::string cipher_sha256;
    std::uint64_t expires_at = 0;  ///< As the relay gave it.
    bool operator==(const BlobHandoff&) const = default;
};

json::Form json_form(json::Tag<WipedText>);
json::Form json_form(json::Tag<BlobHandoff>);

}  // namespace pelko::wire
