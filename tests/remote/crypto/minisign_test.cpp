/*
 * Checks the minisign reader against keys and signatures that the minisign program produces while
 * the tests run, so that program has to be installed. Signer makes a key pair in a scratch folder
 * and returns signature files as text. The tests parse the public key, verify text or a file with
 * it, and read the version out of the trusted comment that verification returns. Bad input is
 * built by editing single lines of a good signature or by signing in another way, and each kind
 * has its own error message.
 */
#include "remote/crypto/minisign.h"

#include <gmock/gmock.h>

#include "base/process.h"
#include "base/text.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::crypto {
namespace {

using test::error_of;
using test::must;

/// Keys and signatures made by the minisign program itself, so that the reader is checked
/// against the real format rather than against itself.
class Signer {
public:
    // The -W option leaves the secret key without a password, so that neither this call nor a
    // later signing waits for someone to type one. The keys exist once the constructor returns,
    // and a failed run throws out of it.
    explicit Signer(std::string name) : name_(std::move(name)) {
        run({"-G", "-W", "-p", public_path(), "-s", secret_path()});
    }

    std::string public_key_file() const { return scratch_.read(name_ + ".pub"); }

    // The message and the signature have fixed names in the scratch folder, so a second call
    // overwrites both. Callers keep the returned text, which later calls do not change.
    std::string sign(std::string_view message, std::string_view comment,
                     bool legacy = false) const {
        const Path file = scratch_.write("message", message);
        std::vector<std::string> arguments{"-S",
                                           "-s",
                                           secret_path(),
                                           "-m",
                                           file.string(),
                                           "-t",
                                           std::string(comment),
                                           "-x",
                                           signature_path()};
        // Legacy signatures cover the message itself, the usual ones a hash of it.
        if (legacy) arguments.push_back("-l");
        run(arguments);
        return scratch_.read("message.minisig");
    }

    const test::Scratch& scratch() const { return scratch_; }

private:
    std::string public_path() const { return (scratch_ / (name_ + ".pub")).string(); }
    std::string secret_path() const { return (scratch_ / (name_ + ".key")).string(); }
    std::string signature_path() const { return (scratch_ / "message.minisig").string(); }

    static void run(std::vector<std::string> arguments) {
        const auto output = must(run_program({.program = "minisign",
                                              .arguments = std::move(arguments),
                                              .output = Stdio::Pipe,
                                              .errors = Stdio::Pipe}));
        // Throwing works from the constructor too, and ends the test with what minisign printed.
        // Both streams are piped so that this text can be had.
        if (!output.status.succeeded()) throw std::runtime_error("minisign: " + output.errors);
    }

    test::Scratch scratch_;
    std::string name_;
};

std::string replace_line(std::string text, size_t index, std::string_view line) {
    auto lines = text::split(text, "\n");
    std::string changed;
    for (size_t each = 0; each < lines.size(); ++each) {
        changed += each == index ? line : lines[each];
        // A line break goes only between the pieces, so the result ends just as the text did.
        if (each + 1 < lines.size()) changed += '\n';
    }
    return changed;
}

TEST(Minisign, ReadsTheKeyFileAndItsLineAlike) {
    const Signer signer("release");
    const std::string file = signer.public_key_file();
    const auto line = text::split(file, "\n")[1];
    EXPECT_EQ(must(read_minisign_key(file)), must(read_minisign_key(line)));
    for (std::string_view bad : {"", "RWQ", "not a key at all", "untrusted comment: x\n"}) {
        EXPECT_EQ(error_of(read_minisign_key(bad)), "The release key is not a minisign public key.")
            << bad;
    }
}

TEST(Minisign, GivesTheTrustedCommentOfAGoodSignatureOverTextAndFile) {
    const Signer signer("release");
    const auto key = must(read_minisign_key(signer.public_key_file()));
    const std::string archive(300'000, 'a');
    const auto signature = signer.sign(archive, release_trusted_comment("1.2.3", "Pelko.tar.gz"));

    const auto comment = must(verify_minisign(key, signature, archive));
    EXPECT_EQ(comment, "version:1.2.3 file:Pelko.tar.gz");
    // Closes the circle: the comment that release_trusted_comment wrote, after a trip through the
    // signature, still yields the version that was put in.
    EXPECT_EQ(stated_version(comment), "1.2.3");
    const Path file = signer.scratch().write("archive", archive);
    EXPECT_EQ(must(verify_minisign_file(key, signature, file)), comment);
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
    const Signer signer("release");
    const Signer stranger("stranger");
    const auto key = must(read_minisign_key(signer.public_key_file()));
    const auto signature = signer.sign("the release", "version:1.2.3");
    // Each case departs from a good signature in one respect. The changed trusted comment is
    // caught although the message still matches, because minisign signs the comment together with
    // the signature. The stranger signs the same text and comment, so only the key differs; the
    // legacy case has the right key and only the wrong kind.
    const auto cases = {
        std::pair{verify_minisign(key, signature, "the releasE"),
                  "The release signature does not match the download."},
        std::pair{verify_minisign(key, replace_line(signature, 2, "trusted comment: version:9.9.9"),
                                  "the release"),
                  "The release signature's comment was changed."},
        std::pair{
            verify_minisign(key, stranger.sign("the release", "version:1.2.3"), "the release"),
            "The release was signed with another key."},
        std::pair{
            verify_minisign(key, signer.sign("the release", "version:1.2.3", true), "the release"),
            "The release signature is not of the hashed kind that Pelko accepts."},
        std::pair{verify_minisign(key, replace_line(signature, 1, "RUQ="), "the release"),
                  "The release signature is not a minisign signature."},
        std::pair{verify_minisign(key, "", "the release"),
                  "The release signature is not a minisign signature."},
    };
    for (const auto& [outcome, error] : cases) EXPECT_EQ(error_of(outcome), error);
}

// The field may stand anywhere among the words, but must start its word, so "myversion:" does not
// count. Two versions give none rather than the first, and a space after the colon leaves the
// field without a value.
TEST(Minisign, FindsTheOneVersionThatACommentStates) {
    EXPECT_EQ(stated_version("version:0.2.0 file:Pelko-0.2.0.tar.gz"), "0.2.0");
    EXPECT_EQ(stated_version("file:x version:1.0.0"), "1.0.0");
    EXPECT_EQ(stated_version("timestamp:1766000000 file:Pelko.tar.gz hashed"), std::nullopt);
    EXPECT_EQ(stated_version("version:1.0.0 version:2.0.0"), std::nullopt);
    EXPECT_EQ(stated_version("version: 1.0.0"), std::nullopt);
    EXPECT_EQ(stated_version("myversion:1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace pelko::crypto
