/*
 * Encrypts an open file into a new temporary file, and gives back its key, nonce prefix, sizes and
 * digest. The source is checked first, then read, sealed, hashed and written one chunk at a time,
 * with the count of plain bytes doubling as the read offset. The result owns the temporary file,
 * so dropping it, on failure too, removes the file. Failures beyond an oversized source or a
 * cancelled run log a detailed cause and return a plainer sentence, or the same one.
 */
#include "remote/crypto/blob.h"

#include <fcntl.h>

#include "base/encoding.h"
#include "base/environment.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/text.h"

namespace pelko::crypto {
namespace {

/// Logs what went wrong, and fails with what the phone is told.
std::unexpected<Error> refuse(std::string_view cause, std::string_view told) {
    log_line("pelko-remote: blob preparation failed: {}", cause);
    return fail(std::string(told));
}

std::unexpected<Error> refuse_unreadable(std::string_view cause) {
    return refuse(cause, "File could not be read.");
}

constexpr std::string_view unwritable_text = "Your computer couldn’t prepare the file.";

std::unexpected<Error> refuse_unwritable(std::string_view step, const Error& error) {
    return refuse(fmt::format("{}: {}", step, error), unwritable_text);
}

std::unexpected<Error> refuse_empty() {
    return refuse("Blob plaintext must not be empty.", "File is empty.");
}

// The size is compared before the limit itself is judged, so a 5-byte file with a limit of 0 gets
// `too_large_text`, not the unreadable message. The size can still change after this check, which
// is why `encrypt` counts again.
Result<void> check_source(const Descriptor& source, uint64_t limit,
                          std::string_view too_large_text) {
    const auto status = files::status(source);
    if (status && status->size > limit) return fail(std::string(too_large_text));
    if (limit == 0 || limit > max_blob_plain_bytes) {
        return refuse_unreadable(fmt::format("Invalid blob plaintext limit ({} bytes).", limit));
    }
    if (!status) {
        return refuse_unreadable(fmt::format("Could not inspect source file: {}", status.error()));
    }
    if (status->kind != files::Kind::File) {
        return refuse_unreadable("Source path is not a regular file.");
    }
    if (status->size == 0) return refuse_empty();
    return {};
}

/// A new file of a random name, which only this call has opened. A name that is taken already is
/// left alone, and another one is tried.
Result<std::pair<Path, Descriptor>> create_blob_file() {
    constexpr int names_to_try = 8;
    const Path folder = text::non_empty(environment_variable("TMPDIR")).value_or("/tmp");
    for (int attempt = 0; attempt < names_to_try; ++attempt) {
        Path path = folder / fmt::format("pelko-blob-{}.enc", random_hex(16));
        // `O_EXCL` makes the open fail if the name exists, even as a symbolic link, and mode 0600
        // keeps other users from reading the file.
        auto file = files::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file) return std::pair(std::move(path), *std::move(file));
        // Only a taken name is worth another try; a missing folder or a full disk would fail the
        // same way again.
        if (file.error().code != EEXIST) {
            return refuse_unwritable("Could not create encrypted temp file", file.error());
        }
    }
    return refuse("Could not allocate unique temp file for encrypted blob.", unwritable_text);
}

// Index 1 as the last chunk gives the position 00 00 00 00 00 00 00 01 01. The nonce is the blob's
// prefix followed by the last eight of those bytes, so it drops the index's top byte. That byte is
// zero for every permitted size, as 95 MiB makes at most 380 chunks, so no nonce repeats under one
// key.
void seal_chunk(const PreparedBlob& blob, uint64_t index, bool is_last, std::string& chunk) {
    Bytes<9> position;  // The index, big-endian, then the flag.
    for (size_t byte = 0; byte < 8; ++byte) position[byte] = uint8_t(index >> (56 - 8 * byte));
    position[8] = is_last;

    AeadNonce nonce;
    std::ranges::copy(std::span(position).last<8>(),
                      std::ranges::copy(blob.nonce_prefix, nonce.begin()).out);
    aead_seal_in_place(blob.key, nonce, fmt::format("pelko-blob-v1{}", as_bytes(position)), chunk);
}

Result<void> encrypt(const Descriptor& source, uint64_t limit, const Descriptor& target,
                     PreparedBlob& blob) {
    Sha256 digest;
    bool is_last = false;
    for (uint64_t index = 0; !is_last; ++index) {
        if (is_cancelled()) return fail("File could not be sent.");
        // Reading past the chunk tells whether another follows, and makes room for the tag.
        auto chunk = files::read_at(source, blob.plain_size, blob_chunk_bytes + aead_tag_bytes);
        if (!chunk) {
            return refuse_unreadable(fmt::format("Failed reading source file: {}", chunk.error()));
        }
        // An earlier chunk saw at least one more byte, so nothing here means that the file shrank
        // meanwhile. At index 0 it was emptied after the check.
        if (chunk->empty()) {
            return index == 0 ? refuse_empty() : refuse_unreadable("Source file was cut short.");
        }
        // A file of 262,145 bytes gives a full first chunk, trimmed to 262,144, and a last chunk
        // of 1 byte. One of exactly 262,144 bytes is a single, last chunk. A short read is taken
        // as the end of the file.
        is_last = chunk->size() <= blob_chunk_bytes;
        if (!is_last) chunk->resize(blob_chunk_bytes);

        // Counted before sealing, which adds the tag to the same buffer. The next read starts at
        // this offset, so tag bytes must not get into it.
        blob.plain_size += chunk->size();
        if (blob.plain_size > limit) {
            const auto grown = fmt::format("Blob plaintext exceeds maximum ({} bytes).", limit);
            return refuse(grown, grown);
        }
        seal_chunk(blob, index, is_last, *chunk);
        // The digest takes the sealed bytes in the order they are written, so it matches the
        // finished file and not the source.
        digest.update(*chunk);
        blob.cipher_size += chunk->size();
        if (auto written = files::write_all(target, *chunk); !written) {
            return refuse_unwritable("Failed writing encrypted blob temp file", written.error());
        }
    }
    blob.cipher_sha256 = to_hex(as_bytes(digest.finish()));
    return {};
}

}  // namespace

// A deleter has nobody to report to, so a failed removal is ignored and the path is freed
// regardless.
void RemoveFile::operator()(const Path* path) const {
    std::ignore = files::remove(*path);
    delete path;
}

Result<PreparedBlob> prepare_blob(Descriptor source, uint64_t limit,
                                  std::string_view too_large_text) {
    return run_blocking([&]() -> Result<PreparedBlob> {
        TRY(check_source(source, limit, too_large_text));
        auto [path, target] = TRY(create_blob_file());
        // The blob takes over the path before any encryption, so that an early return from
        // `encrypt` also removes the partly written file.
        PreparedBlob blob{.file = TemporaryFile(new Path(std::move(path))),
                          .key = SecretKey::random()};
        fill_random(blob.nonce_prefix);
        TRY(encrypt(source, limit, target, blob));
        return blob;
    });
}

}  // namespace pelko::crypto
