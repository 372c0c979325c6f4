// Encrypting the largest file that a phone may ask for, beside libsodium alone doing the same
// reads, sealing, hashing and writes.

#include "remote/crypto/blob.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "base/files.h"
#include "base/ids.h"
#include "bench/support/measure.h"
#include "tests/support/scratch.h"

using namespace pelko;
using crypto::blob_chunk_bytes;
using crypto::max_blob_plain_bytes;

namespace {

constexpr int runs = 5;

// The baseline: one buffer is read into, sealed in place, hashed and written out, chunk by chunk.
// The hash covers the sealed bytes, tag included, not the plain ones.
void encrypt_bare(const Path& from, const Path& to) {
    const Descriptor source = files::open_to_read(from).value();
    // `O_EXCL` fails on an existing file, which is why the function removes its output at the end.
    const Descriptor target = files::open(to, O_WRONLY | O_CREAT | O_EXCL).value();
    // Sealing in place makes a chunk longer by its tag, so the buffer has room for both.
    std::vector<uint8_t> chunk(blob_chunk_bytes + crypto::aead_tag_bytes);
    const auto key = crypto::SecretKey::random();
    crypto::AeadNonce nonce{};
    crypto_hash_sha256_state digest;
    crypto_hash_sha256_init(&digest);
    for (ssize_t size; (size = read(source.get(), chunk.data(), blob_chunk_bytes)) > 0;) {
        unsigned long long sealed = 0;
        // Every chunk needs a nonce of its own under the one key. The first is sealed with 1, not
        // 0.
        sodium_increment(nonce.data(), nonce.size());
        crypto_aead_chacha20poly1305_ietf_encrypt(chunk.data(), &sealed, chunk.data(), size,
                                                  nullptr, 0, nullptr, nonce.data(), key.data());
        crypto_hash_sha256_update(&digest, chunk.data(), sealed);
        bench::keep(write(target.get(), chunk.data(), sealed));
    }
    crypto_hash_sha256_final(&digest, chunk.data());
    files::remove(to).value();
}

}  // namespace

int main() {
    const test::Scratch scratch;
    const Path file = scratch / "file";
    // Written a chunk at a time, so that the whole file is not held in memory before the reading
    // below.
    for (uint64_t size = 0; size < max_blob_plain_bytes; size += blob_chunk_bytes) {
        scratch.append("file", random_bytes(blob_chunk_bytes));
    }

    const double memory_before = bench::resident_mb();
    bench::Samples ours, bare;
    // Each run reaches the same peak; the times want several.
    for (int run = 0; run < (bench::memory_rows_only() ? 1 : runs); ++run) {
        ours.add(bench::seconds_of([&] {
            crypto::prepare_blob(files::open_to_read(file).value(), max_blob_plain_bytes, "")
                .value();
        }));
        bare.add(bench::seconds_of([&] { encrypt_bare(file, scratch / "sealed"); }));
    }
    // 1 / 0.8 is 1.25: taking 1.25 times as long means working at 80% of the bare speed.
    bench::report_ratio("Encrypt a 95 MiB blob, against bare libsodium", ours.median(),
                        bare.median(), 1 / 0.8);
    bench::report_memory("Extra memory while encrypting it",
                         bench::peak_resident_mb() - memory_before, 8);
}
