#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "tests/support/scratch.h"

namespace pelko::test {

/// What a release archive holds, beside the files of a working copy of Pelko.
struct ReleaseContents {
    std::string version;
    /// Names that tar gives to extra entries, such as "Pelko/../escaped".
    std::vector<std::string> extra_entries;
    /// A symbolic link "Pelko/link" to this target.
    std::optional<std::string> link_to;
    /// What its `pelko --host-cli version` prints to standard error when it fails, as a broken
    /// build's would.
    std::optional<std::string> broken;
    /// Its share/library-packages: lines of a library and the Debian package that holds it.
    std::string library_packages;
    /// What its `pelko --host-cli serve` and `setup` run, after `exec`; by default they end at
    /// once.
    std::optional<std::string> serve;
    std::optional<std::string> setup;
};

/// Releases as the release address serves them, from a folder of its own over HTTPS on loopback,
/// signed with a minisign key of the test's own. Its certificate is in `certificate()`, for curl's
/// CURL_CA_BUNDLE.
class ReleaseServer {
public:
    explicit ReleaseServer(std::string installer);
    ~ReleaseServer();

    /// The address that a build would be given, without "/releases/...".
    std::string address() const;
    std::string public_key() const { return public_key_; }
    Path certificate() const { return scratch_ / "certificate.pem"; }

    /// The installer with this server's address and key set, as a build would have them.
    std::string installer() const;
    /// What releases carry as their installer from now on, in place of `installer()`.
    void bundle_installer(std::string text) { bundled_installer_ = std::move(text); }

    /// Makes the archive of a release, its signature and its checksum, and offers it as the latest.
    /// `signed_version` is the version that the signature's comment states.
    void publish(const ReleaseContents& contents, std::optional<std::string> signed_version = {});

    /// The files under the release folder, for the test to spoil.
    Path release_folder() const;
    std::string archive_name(std::string_view version) const;

    /// A working copy of Pelko in `folder`, as a release unpacks to.
    void make_bundle(const Path& folder, const ReleaseContents& contents) const;

private:
    void start();

    Scratch scratch_;
    std::string installer_;
    std::optional<std::string> bundled_installer_;
    std::string public_key_;
    uint16_t port_ = 0;
    std::optional<Child> server_;
};

/// The machine name that releases for this computer carry.
std::string release_machine();

}  // namespace pelko::test
