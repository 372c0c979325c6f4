/*
 * Parses minisign keys and signatures and verifies data against them. Data in memory and data in a
 * file are both reduced to a 64-byte BLAKE2b hash, after which verify_minisign_prehash does the
 * rest: it compares the algorithm and key id, then checks the signature over the hash and the one
 * over the comment. The trusted comment is handed out only when all of that holds, so
 * stated_version should be given that result and not text taken from an unverified signature.
 * release_trusted_comment writes the form that stated_version reads.
 */
#include "remote/crypto/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"

namespace pelko::crypto {
namespace {

// The two marks differ only in case, so they must be compared exactly. Public keys carry the
// first, signatures over a hash the second.
constexpr std::string_view key_algorithm = "Ed";
constexpr std::string_view prehashed_algorithm = "ED";
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_word = "version:";
// Two bytes of algorithm, eight of key id, then the key itself. The offsets 2 and 10 used when
// reading follow from this, and a signature is laid out the same way with 64 bytes at its end.
constexpr size_t key_bytes = 2 + 8 + 32;
constexpr size_t signature_bytes = 2 + 8 + 64;
constexpr size_t read_piece_bytes = 1 << 16;

struct SignatureFile {
    std::string algorithm;
    Bytes<8> key_id;
    Signature signature;
    std::string trusted_comment;
    Signature global_signature;
};

// The caller must make sure that at least `size` bytes are there, since memcpy does not check.
// Both readers compare the decoded length first.
template <size_t size>
Bytes<size> take(std::string_view bytes) {
    Bytes<size> fixed{};
    std::memcpy(fixed.data(), bytes.data(), size);
    return fixed;
}

// Accepts Windows line ends and drops empty lines at the end. Empty lines further up stay and
// count, so they make the readers' line counts fail.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : text::split(text, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

Result<SignatureFile> read_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The count is tested first, so the indexing that follows stays in range.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail("The release signature is not a minisign signature.");
    }
    const auto signature = from_base64(lines[1]);
    const auto global = from_base64(lines[3]);
    if (!signature || signature->size() != signature_bytes || !global ||
        global->size() != sizeof(Signature)) {
        return fail("The release signature is not a minisign signature.");
    }
    return SignatureFile{.algorithm = signature->substr(0, 2),
                         .key_id = take<8>(std::string_view(*signature).substr(2)),
                         .signature = take<64>(std::string_view(*signature).substr(10)),
                         .trusted_comment = std::string(lines[2].substr(trusted_prefix.size())),
                         .global_signature = take<64>(*global)};
}

bool verify_detached(const PublicKey& key, std::string_view message, const Signature& signature) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const uint8_t*>(message.data()),
                                       message.size(), key.data()) == 0;
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view text) {
    auto lines = lines_of(text);
    // Dropping the comment line of a ".pub" file leaves one base64 line, the same as when the key
    // is given alone.
    if (lines.size() == 2 && lines[0].starts_with(untrusted_prefix)) lines.erase(lines.begin());
    const auto bytes = lines.size() == 1 ? from_base64(text::trim(lines[0])) : std::nullopt;
    if (!bytes || bytes->size() != key_bytes || !bytes->starts_with(key_algorithm)) {
        return fail("The release key is not a minisign public key.");
    }
    return MinisignKey{.id = take<8>(std::string_view(*bytes).substr(2)),
                       .key = take<32>(std::string_view(*bytes).substr(10))};
}

Result<std::string> verify_minisign_prehash(const MinisignKey& key, std::string_view signature,
                                            const Bytes<64>& prehash) {
    const SignatureFile file = TRY(read_signature_file(signature));
    // The other kind of minisign signature covers the data itself, while only its hash is at hand
    // here.
    if (file.algorithm != prehashed_algorithm) {
        return fail("The release signature is not of the hashed kind that Pelko accepts.");
    }
    // The id serves to give a clearer message. Equal ids prove nothing; the signature check below
    // decides.
    if (file.key_id != key.id) return fail("The release was signed with another key.");
    if (!verify_detached(key.key, as_bytes(prehash), file.signature)) {
        return fail("The release signature does not match the download.");
    }
    // The signed message is the 64 raw bytes of the first signature followed by the comment
    // without its "trusted comment: " prefix. A genuine comment moved over from another release
    // therefore fails.
    if (!verify_detached(key.key, std::string(as_bytes(file.signature)) + file.trusted_comment,
                         file.global_signature)) {
        return fail("The release signature's comment was changed.");
    }
    return file.trusted_comment;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature,
                                    std::string_view message) {
    Bytes<64> prehash{};
    crypto_generichash(prehash.data(), prehash.size(),
                       reinterpret_cast<const uint8_t*>(message.data()), message.size(), nullptr,
                       0);
    return verify_minisign_prehash(key, signature, prehash);
}

Result<std::string> verify_minisign_file(const MinisignKey& key, std::string_view signature,
                                         const Path& file) {
    const Descriptor input = TRY(files::open_to_read(file));
    crypto_generichash_state state;
    // No key and 64 bytes of output, as in verify_minisign; with other parameters the same data
    // would hash differently in the two functions.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::string piece(read_piece_bytes, '\0');
    while (true) {
        const ssize_t count = ::read(input.get(), piece.data(), piece.size());
        // A signal can interrupt a read before it has delivered anything; the read is then simply
        // repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail_errno();
        if (count == 0) break;
        // A read may fill only part of the buffer, so just `count` bytes are hashed and not what
        // an earlier piece left behind them.
        crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(piece.data()),
                                  size_t(count));
    }
    Bytes<64> prehash{};
    crypto_generichash_final(&state, prehash.data(), prehash.size());
    return verify_minisign_prehash(key, signature, prehash);
}

// From "version:1.4.0 file:pelko.zip" this takes "1.4.0". A bare "version:" with nothing after it
// counts as no version.
std::optional<std::string> stated_version(std::string_view trusted_comment) {
    std::optional<std::string> version;
    for (const auto word : text::split(trusted_comment, " ")) {
        if (!word.starts_with(version_word)) continue;
        // A comment that states two versions states none that can be trusted.
        if (version) return std::nullopt;
        version = std::string(word.substr(version_word.size()));
    }
    if (version && version->empty()) return std::nullopt;
    return version;
}

// The version must not contain a space: "1.2 beta" would be read back by stated_version as "1.2".
std::string release_trusted_comment(std::string_view version, std::string_view file_name) {
    return fmt::format("{}{} file:{}", version_word, version, file_name);
}

}  // namespace pelko::crypto
