#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/descriptor.h"
#include "base/paths.h"
#include "base/result.h"
#include "remote/crypto/primitives.h"

/// A file that a phone asks for travels as a blob: sealed chunk by chunk under a key of its own.
/// Each chunk's nonce and additional data carry its index and whether it is the last, so that a
/// blob which was reordered or cut short does not open.
namespace pelko::crypto {

inline constexpr size_t blob_chunk_bytes = 256 * 1024;
inline constexpr uint64_t max_blob_plain_bytes = 95 * 1024 * 1024;

struct RemoveFile {
    void operator()(const Path* path) const;
};
/// A file that is removed when its owner goes.
using TemporaryFile = std::unique_ptr<const Path, RemoveFile>;

struct PreparedBlob {
    TemporaryFile file;
    SecretKey key;
    Bytes<4> nonce_prefix;
    /// In hexadecimal, of the whole file.
    std::string cipher_sha256;
    uint64_t plain_size = 0;
    uint64_t cipher_size = 0;
};

/// Encrypts an open file into a temporary one, on a worker and in constant memory. The error is a
/// sentence for the phone: `too_large_text` when the file is over `limit` bytes to begin with.
Result<PreparedBlob> prepare_blob(Descriptor source, uint64_t limit,
                                  std::string_view too_large_text);

}  // namespace pelko::crypto
