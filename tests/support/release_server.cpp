/*
 * Sets up a signed release on loopback so that an installer can fetch it as from the real address.
 * The constructor makes a minisign key pair and a certificate in the scratch folder, then starts
 * openssl as the HTTPS server, which fixes the port that `address()` reports. `publish()` builds a
 * stand-alone bundle of shell scripts, packs it with tar and puts the archive, signature, checksum
 * and `latest.json` where the server finds them. The outside tools go through `run()`, apart from
 * the server and its probe, so a failing tool throws and ends the test.
 */
#include "tests/support/release_server.h"

#include <sys/utsname.h>

#include <random>

#include "base/channel.h"

#include "base/text.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

// Counts for one attempt in `start()`, which begins a new deadline with every port it tries.
constexpr auto server_start_limit = std::chrono::seconds(10);

// Throws in two cases: through `must` when the program cannot be run, and by its status when it
// ran and failed, with its standard error in the message.
std::string run(const Path& folder, Path program, std::vector<std::string> arguments) {
    const auto output = must(run_program({.program = std::move(program),
                                          .arguments = std::move(arguments),
                                          .folder = folder,
                                          .output = Stdio::Pipe,
                                          .errors = Stdio::Pipe}));
    if (!output.status.succeeded()) {
        throw std::runtime_error(fmt::format("{}: {}", output.status.describe(), output.errors));
    }
    return output.output;
}

std::string replace_setting(std::string text, std::string_view name, std::string_view value) {
    const std::string empty = fmt::format("{}=''", name);
    const auto at = text.find(empty);
    if (at == std::string::npos) throw std::runtime_error("the installer has no " + empty);
    return text.replace(at, empty.size(), fmt::format("{}='{}'", name, value));
}

}  // namespace

std::string release_machine() {
    utsname name{};
    ::uname(&name);
    return name.machine;
}

// The order matters: `start()` needs the certificate, its key and the `www` folder, and
// `publish()` later needs the signing key and the release folder made here.
ReleaseServer::ReleaseServer(std::string installer) : installer_(std::move(installer)) {
    // `-W` leaves the secret key without a password, so that signing in `publish()` does not stop
    // to ask for one.
    run(scratch_.path(), "minisign",
        {"-G", "-W", "-p", (scratch_ / "release.pub").string(), "-s",
         (scratch_ / "release.key").string()});
    // The installer may run as another user, who reads the certificate.
    must(files::set_permissions(scratch_.path(), 0755));
    // The first line of a minisign public key file is a comment and the second is the key. `at(1)`
    // throws if that line is not there.
    public_key_ = std::string(text::lines(scratch_.read("release.pub")).at(1));
    // The address is an IP number, so curl looks for it among the certificate's alternative names.
    // `-nodes` leaves the key unencrypted, so the server can start without a passphrase.
    run(scratch_.path(), "openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "key.pem", "-out", "certificate.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"});
    must(files::set_permissions(certificate(), 0644));
    scratch_.make_folder(Path("www") / "releases" / "linux" / release_machine());
    start();
}

// Members go in reverse order of declaration, so `server_` goes before `scratch_`, the folder it
// serves from.
ReleaseServer::~ReleaseServer() = default;

void ReleaseServer::start() {
    std::mt19937 random(std::random_device{}());
    // A random port from 20000 to 59999 may be in use already. openssl then ends, `try_wait()`
    // ends the inner loop early, and the next attempt draws another port.
    for (int attempt = 0; attempt < 20; ++attempt) {
        port_ = uint16_t(20'000 + random() % 40'000);
        // `-WWW` serves files relative to the working folder, which is why the server runs in
        // `www`.
        auto child = must(Child::spawn(
            {.program = "openssl",
             .arguments = {"s_server", "-quiet", "-WWW", "-accept",
                           fmt::format("127.0.0.1:{}", port_), "-cert", certificate().string(),
                           "-key", (scratch_ / "key.pem").string()},
             .folder = scratch_ / "www"}));
        const auto deadline = steady_now() + server_start_limit;
        while (steady_now() < deadline && !child.try_wait()) {
            // Success means that the TLS handshake passed with this server's own certificate, so
            // another server on the same port does not count. Without `-f`, curl accepts an HTTP
            // error as an answer too, so `/` need not be a file. `-q` keeps a user's curl settings
            // out.
            const auto probe =
                run_program({.program = "curl",
                             .arguments = {"-q", "-sS", "--cacert", certificate().string(), "-o",
                                           "/dev/null", address() + "/"},
                             .errors = Stdio::Pipe});
            if (probe && probe->status.succeeded()) {
                server_ = std::move(child);
                return;
            }
            sleep_for(std::chrono::milliseconds(50));
        }
    }
    throw std::runtime_error("the release server did not start");
}

std::string ReleaseServer::address() const {
    return fmt::format("https://127.0.0.1:{}", port_);
}

std::string ReleaseServer::installer() const {
    return replace_setting(replace_setting(installer_, "release_url", address()), "release_key",
                           public_key_);
}

Path ReleaseServer::release_folder() const {
    return scratch_ / "www" / "releases" / "linux" / release_machine();
}

std::string ReleaseServer::archive_name(std::string_view version) const {
    return fmt::format("Pelko-{}-{}.tar.gz", version, release_machine());
}

void ReleaseServer::make_bundle(const Path& folder, const ReleaseContents& contents) const {
    must(files::create_folders(folder / "bin"));
    must(files::create_folders(folder / "share"));
    // Doubled braces come out single, so the script reads `${2-}`, which is empty when there is no
    // second argument. The four values fill the `version`, `serve`, `setup` and fallback branches
    // in that order. The quoted `'SAID'` keeps the shell from expanding anything in the broken
    // build's message.
    const std::string program = fmt::format(
        "#!/bin/sh\n"
        "case \"$1 ${{2-}}\" in\n"
        "  '--host-cli version') {} ;;\n"
        "  '--host-cli setup-protocol') echo pelko-setup-v2 ;;\n"
        "  '--host-cli serve') {} ;;\n"
        "  '--host-cli setup') {} ;;\n"
        "  *) echo \"pelko {} $*\" ;;\n"
        "esac\n",
        contents.broken ? fmt::format("cat >&2 <<'SAID'\n{}\nSAID\n    exit 127", *contents.broken)
                        : "echo " + contents.version,
        contents.serve ? "exec " + *contents.serve : "exit 0",
        contents.setup ? "exec " + *contents.setup : "exit 0", contents.version);
    must(files::write(folder / "bin" / "pelko", program, 0755));
    must(files::write(folder / "bin" / "pelko-hook", "#!/bin/sh\n", 0755));
    if (!contents.library_packages.empty()) {
        must(files::write(folder / "share" / "library-packages", contents.library_packages));
    }
    must(files::write(folder / "share" / "pelko-install.sh",
                      bundled_installer_.value_or(installer()), 0755));
}

void ReleaseServer::publish(const ReleaseContents& contents,
                            std::optional<std::string> signed_version) {
    const Path work = scratch_ / "build";
    // Starts from nothing, so that a link or package list of an earlier release does not slip into
    // this archive. The release folder is not cleared, and archives of other versions stay there.
    must(files::remove_tree(work));
    scratch_.make_folder("build");
    make_bundle(work / "Pelko", contents);
    const std::string archive = archive_name(contents.version);
    const Path folder = release_folder();
    std::vector<std::string> arguments{"-czf", (folder / archive).string(), "Pelko"};
    if (contents.link_to) must(files::create_link(*contents.link_to, work / "Pelko" / "link"));
    // Tar packs the plain file `extra` under a name that could not safely exist on disk: for
    // `Pelko/../escaped` the rule is `s,^extra$,Pelko/../escaped,`. The anchors leave the bundle's
    // own names alone, the commas let the name hold slashes, and `-P` keeps tar from stripping a
    // leading `/` or `..`.
    for (const auto& entry : contents.extra_entries) {
        must(files::write(work / "extra", "extra"));
        arguments.insert(arguments.end(),
                         {"-P", "--transform", fmt::format("s,^extra$,{},", entry), "extra"});
    }
    run(work, "tar", arguments);
    // The signature covers this comment as well, for example `version:1.2.0
    // file:Pelko-1.2.0-x86_64.tar.gz`. A different `signed_version` gives a valid signature that
    // contradicts the release.
    run(folder, "minisign",
        {"-S", "-s", (scratch_ / "release.key").string(), "-m", archive, "-t",
         fmt::format("version:{} file:{}", signed_version.value_or(contents.version), archive)});
    // Runs inside the folder with the bare archive name, so the list holds no path of this
    // computer.
    must(files::write(folder / "SHA256SUMS", run(folder, "sha256sum", {archive})));
    // Comes last, when the archive it points to is complete and signed.
    must(files::write(
        folder / "latest.json",
        fmt::format(R"({{"version":"{}","hostCli":1,"url":"{}/releases/linux/{}/{}"}})",
                    contents.version, address(), release_machine(), archive)));
}

}  // namespace pelko::test
