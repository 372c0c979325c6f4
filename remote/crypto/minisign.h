#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/result.h"
#include "remote/crypto/primitives.h"

/// Releases are signed with minisign: an Ed25519 signature over the BLAKE2b-512 hash of the file,
/// and a second signature that binds a trusted comment to the first. Pelko writes the release's
/// version into that comment, so that a valid signature of an older release cannot be passed off
/// as a newer one.
namespace pelko::crypto {

struct MinisignKey {
    Bytes<8> id;
    PublicKey key;
    bool operator==(const MinisignKey&) const = default;
};

/// The key as minisign prints it: its one base64 line, or the whole ".pub" file.
Result<MinisignKey> read_minisign_key(std::string_view text);

/// The trusted comment of `signature` (a ".minisig" file's text) when it is a valid signature by
/// `key` of the data whose BLAKE2b-512 hash is `prehash`. Only the prehashed form is accepted.
Result<std::string> verify_minisign_prehash(const MinisignKey& key, std::string_view signature,
                                            const Bytes<64>& prehash);

/// The same over a text in memory.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature,
                                    std::string_view message);

/// The same over a file, read in pieces; for a worker thread.
Result<std::string> verify_minisign_file(const MinisignKey& key, std::string_view signature,
                                         const Path& file);

/// The version that a release's trusted comment states as its "version:" word, if it states one.
std::optional<std::string> stated_version(std::string_view trusted_comment);

/// The trusted comment that states `version`, as releases are signed with it (minisign's `-t`).
std::string release_trusted_comment(std::string_view version, std::string_view file_name);

}  // namespace pelko::crypto
