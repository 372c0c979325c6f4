/*
 * Runs the real installer script with sh against a local release server and checks its messages,
 * its exit status and what it leaves in a scratch home folder. A test publishes a release, calls
 * install() with the script's arguments, then asks the installed launcher for its version. Several
 * tests build on an installed 1.2.0 and publish a newer release over it, so the order of publish
 * and install matters. Refusals are checked together with the state they must leave behind.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/remote_setup.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/support/release_server.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::shell {
namespace {

using test::must;
using test::ReleaseContents;
using testing::HasSubstr;

/// The user that the installer runs as where the tests run as root, which it refuses.
constexpr uid_t stand_in_user = 65534;

struct Ran {
    int status = 0;
    std::string output;
    std::string errors;
};

/// A home folder, and the installer run in it as its own user would, without a terminal.
class Installer : public testing::Test {
protected:
    Installer() : releases_(std::string(installer_script())) {
        must(files::set_permissions(scratch_.path(), 0755));
        scratch_.make_folder("home");
        script_ = scratch_.write("install.sh", releases_.installer());
        give_home_to_user();
    }

    // A script passed here replaces the one on disk and stays in use for later calls in the same
    // test.
    Ran install(std::vector<std::string> arguments = {}, std::string_view script = {}) {
        if (!script.empty()) script_ = scratch_.write("install.sh", script);
        give_home_to_user();
        // A new session has no controlling terminal, so the script can't open one even when the
        // tests are started from a shell. With --wait, setsid passes on the script's exit status
        // instead of returning early.
        std::vector<std::string> command{"--wait", "sh", script_.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Path program = "setsid";
        if (::geteuid() == 0) {
            // As root the whole command becomes "setpriv --reuid=65534 --regid=65534
            // --clear-groups setsid --wait sh install.sh", followed by the arguments. The ids are
            // the number in stand_in_user written out, so the two must change together.
            command.insert(command.begin(),
                           {"--reuid=65534", "--regid=65534", "--clear-groups", "setsid"});
            program = "setpriv";
        }
        // The environment is cleared, so the script sees these three variables and nothing of the
        // tester's own settings. CURL_CA_BUNDLE makes curl accept the local server's certificate.
        const auto output =
            must(run_program({.program = program,
                              .arguments = command,
                              .environment = {{"HOME", home().string()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"CURL_CA_BUNDLE", releases_.certificate().string()}},
                              .clear_environment = true,
                              .output = Stdio::Pipe,
                              .errors = Stdio::Pipe}));
        // A run that ended without an exit code, as after a signal, is given as -1, which no test
        // takes for a success or a refusal.
        return {output.status.code.value_or(-1), output.output, output.errors};
    }

    void give_home_to_user() {
        // Only root can give files away, and for other users the home already belongs to the one
        // who runs the script.
        if (::geteuid() != 0) return;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home())) {
            ::lchown(entry.path().c_str(), stand_in_user, stand_in_user);
        }
        ::lchown(home().c_str(), stand_in_user, stand_in_user);
    }

    Path home() const { return scratch_ / "home"; }
    Path root() const { return home() / ".local/share/pelko"; }
    Path launcher() const { return home() / ".local/bin/pelko"; }

    /// What the installed copy answers through its launcher.
    std::string through_launcher(std::vector<std::string> arguments) {
        // The launcher is handed to sh as its script, so its path comes before the arguments.
        // Unlike install(), this keeps the tester's environment apart from HOME, and runs as the
        // tester.
        arguments.insert(arguments.begin(), launcher().string());
        const auto output = run_program({.program = "sh",
                                         .arguments = std::move(arguments),
                                         .environment = {{"HOME", home().string()}},
                                         .output = Stdio::Pipe});
        // A launcher that can't be run gives an empty string, which fails the caller's comparison
        // with the version it expects.
        return output ? std::string(text::trim(output->output)) : "";
    }
    std::string installed_version() { return through_launcher({"version"}); }

    void expect_refusal(const Ran& ran, std::string_view error) {
        // A refusal is exit status 1 and exactly one line of errors, so any stray message from a
        // tool that the script calls fails the test too.
        EXPECT_EQ(ran.status, 1) << ran.output;
        EXPECT_EQ(ran.errors, fmt::format("Pelko: {}\n", error));
    }

    /// Every entry below the installer's folder but its stages, which must be gone.
    std::vector<std::string> left_in_root() const {
        std::vector<std::string> names;
        for (const auto& entry : files::entries(root())) names.push_back(entry.name);
        // Folder order is not fixed, and the callers compare with ElementsAre, which is strict
        // about order. The dot puts ".managed-v1" before the plain names.
        std::ranges::sort(names);
        return names;
    }

    test::Scratch scratch_;
    test::ReleaseServer releases_;
    Path script_;
};

TEST_F(Installer, InstallsASignedReleaseAndSaysHowToGoOnWithoutATerminal) {
    releases_.publish({.version = "1.2.0"});
    const auto ran = install();
    ASSERT_EQ(ran.status, 0) << ran.errors << ran.output;
    EXPECT_THAT(ran.output, HasSubstr(fmt::format("Installed {}\n", launcher().string())));
    EXPECT_THAT(ran.output, HasSubstr(fmt::format(
                                "For short commands in this shell, run export PATH=\"{}:$PATH\"",
                                (home() / ".local/bin").string())));
    EXPECT_THAT(ran.output, HasSubstr(fmt::format("Run {} setup from an interactive terminal.",
                                                  launcher().string())));
    EXPECT_EQ(installed_version(), "1.2.0");
    EXPECT_THAT(left_in_root(), testing::ElementsAre(".managed-v1", "app", "install.sh"));
    // The script keeps a copy of itself, byte for byte the one that was run.
    EXPECT_EQ(files::read(root() / "install.sh").value_or(""), releases_.installer());
    EXPECT_EQ(must(files::status(launcher())).permissions & 0777, 0700u);
    // The terminal's chat list and the command that a desktop binds to the shortcut reach the
    // program itself; the rest is the host's command line.
    EXPECT_EQ(through_launcher({"chats"}), "pelko 1.2.0 chats");
    EXPECT_EQ(through_launcher({"--popout"}), "pelko 1.2.0 --popout");
    // The option has its own meaning only as the first argument. After "status" it is passed on to
    // the host's command line with the rest.
    EXPECT_EQ(through_launcher({"status", "--popout"}), "pelko 1.2.0 --host-cli status --popout");

    // Again: the installed copy is checked and kept, and nothing is fetched.
    releases_.publish({.version = "1.3.0"});
    const auto again = install();
    ASSERT_EQ(again.status, 0) << again.errors;
    EXPECT_THAT(again.output, HasSubstr("Already installed. Use " + launcher().string() +
                                        " update for a new release."));
    EXPECT_EQ(installed_version(), "1.2.0");
}

TEST_F(Installer, PreparesAppliesAndRollsBackAnUpdate) {
    releases_.publish({.version = "1.2.0"});
    ASSERT_EQ(install().status, 0);
    releases_.publish({.version = "1.3.0"});

    // Preparing puts the new release beside the installed one: the folder under prepared appears,
    // and the launcher still answers 1.2.0.
    const auto prepared = install({"--prepare"});
    ASSERT_EQ(prepared.status, 0) << prepared.errors;
    EXPECT_EQ(prepared.output, "Release 1.3.0\n");
    EXPECT_TRUE(files::is_folder(root() / "prepared/1.3.0"));
    EXPECT_EQ(installed_version(), "1.2.0");

    // Only 1.3.0 was prepared. The refusal must leave that one in place, since the next call
    // applies it.
    expect_refusal(install({"--update", "1.4.0"}), "Prepare this release first.");
    const auto updated = install({"--update", "1.3.0"});
    ASSERT_EQ(updated.status, 0) << updated.errors;
    EXPECT_EQ(installed_version(), "1.3.0");
    EXPECT_FALSE(files::exists(root() / "prepared/1.3.0"));

    const auto rolled_back = install({"--rollback"});
    ASSERT_EQ(rolled_back.status, 0) << rolled_back.errors;
    // Rolling back brings back the copy that the update replaced. The folders "prepared" and
    // "previous" both remain, although the prepared release itself has been used up.
    EXPECT_EQ(installed_version(), "1.2.0");
    EXPECT_THAT(left_in_root(),
                testing::ElementsAre(".managed-v1", "app", "install.sh", "prepared", "previous"));
}

TEST_F(Installer, RefusesABadReleaseAndKeepsTheInstalledCopy) {
    releases_.publish({.version = "1.2.0"});
    ASSERT_EQ(install().status, 0);
    const Path folder = releases_.release_folder();
    // Makes the checksum list fit the altered archive, so that the run gets past the checksum and
    // it is the signature that turns it down. sha256sum runs inside the folder so that the list
    // holds the bare file name.
    const auto republish_checksum = [&](std::string_view version) {
        const auto name = releases_.archive_name(version);
        must(files::write(folder / "SHA256SUMS", must(run_program({.program = "sha256sum",
                                                                   .arguments = {name},
                                                                   .folder = folder,
                                                                   .output = Stdio::Pipe}))
                                                     .output));
    };
    const auto archive = [&](std::string_view version) {
        return folder / releases_.archive_name(version);
    };

    // What the dynamic loader says when a library is missing.
    constexpr std::string_view missing_library =
        "/home/u/.local/share/pelko/.install.Ab12/Pelko/bin/pelko: error while loading shared "
        "libraries: libfoo.so.1: cannot open shared object file: No such file or directory";
    // Pairs a way to spoil a release with the exact refusal it must cause. Each one publishes anew
    // before or while spoiling, so it doesn't build on the damage of the one before.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] {
             releases_.publish({.version = "1.3.0"});
             auto bytes = must(files::read(archive("1.3.0")));
             // Flips one bit in the middle and keeps the length the same.
             bytes[bytes.size() / 2] ^= 1;
             must(files::write(archive("1.3.0"), bytes));
             republish_checksum("1.3.0");
         },
         "The download does not have Pelko's release signature."},
        {[&] {
             releases_.publish({.version = "1.3.0"});
             auto bytes = must(files::read(archive("1.3.0")));
             // Keeps the first half only, as a transfer that was cut off would.
             must(files::write(archive("1.3.0"), bytes.substr(0, bytes.size() / 2)));
             republish_checksum("1.3.0");
         },
         "The download does not have Pelko's release signature."},
        {[&] {
             releases_.publish({.version = "1.3.0"});
             // The list names another file, so it holds no checksum for the archive at all.
             must(files::write(folder / "SHA256SUMS", "0000  other.tar.gz\n"));
         },
         "Download checksum mismatch."},
        {[&] { releases_.publish({.version = "1.3.0"}, "1.2.9"); },
         "The download does not have Pelko's release signature."},
        {[&] { releases_.publish({.version = "1.1.0"}); }, "Refusing to downgrade Pelko."},
        {[&] { releases_.publish({.version = "1.3.0", .extra_entries = {"Pelko/../escaped"}}); },
         "The release archive reaches outside its folder."},
        {[&] { releases_.publish({.version = "1.3.0", .extra_entries = {"elsewhere"}}); },
         "The release archive reaches outside its folder."},
        {[&] { releases_.publish({.version = "1.3.0", .link_to = "/etc"}); },
         "The release archive holds links or devices."},
        {[&] { releases_.publish({.version = "1.3.0", .broken = ""}); },
         "The host CLI failed its startup check."},
        {[&] {
             // What the program prints is made into one sentence: the tab becomes a space, the
             // lines are joined, and what follows the blank line, here "4" and "5", is dropped.
             releases_.publish(
                 {.version = "1.3.0", .broken = "Segmentation\tfault.\nat two\n\n4\n5"});
         },
         "The host CLI failed its startup check: Segmentation fault. at two."},
        {[&] {
             // The release brings its own list of libraries and their packages. The loader's
             // message names libfoo.so.1, whose line gives libfoo1; the next case has no such
             // list, so the advice can't name a package.
             releases_.publish({.version = "1.3.0",
                                .broken = std::string(missing_library),
                                .library_packages = "libc.so.6 libc6\nlibfoo.so.1 libfoo1\n"});
         },
         fmt::format("The host CLI failed its startup check: {}. Install libfoo1, which holds "
                     "libfoo.so.1, and try again.",
                     missing_library)},
        {[&] { releases_.publish({.version = "1.3.0", .broken = std::string(missing_library)}); },
         fmt::format("The host CLI failed its startup check: {}. Install the package that holds "
                     "libfoo.so.1, and try again.",
                     missing_library)},
        {[&] {
             releases_.publish({.version = "1.3.0"});
             // The version is right and the release is intact, so the address alone is the reason
             // to refuse.
             must(files::write(folder / "latest.json",
                               R"({"version":"1.3.0","hostCli":1,"url":"https://elsewhere/x"})"));
         },
         "Unexpected release address."},
    };
    // The cases share one installation, so each must leave 1.2.0 working and no stage or prepared
    // release behind, or the next would start from a different state.
    for (const auto& [spoil, error] : cases) {
        spoil();
        expect_refusal(install({"--update"}), error);
        EXPECT_EQ(installed_version(), "1.2.0") << error;
        EXPECT_FALSE(files::exists(home() / "escaped")) << error;
        EXPECT_THAT(left_in_root(), testing::ElementsAre(".managed-v1", "app", "install.sh"))
            << error;
    }
}

TEST_F(Installer, LeavesWhatItDoesNotManageAlone) {
    releases_.publish({.version = "1.2.0"});
    must(files::create_folders(launcher().parent_path()));
    must(files::write(launcher(), "#!/bin/sh\necho someone else\n"));
    // The refusal is checked along with the file's content below, since a launcher from elsewhere
    // must stay as it was.
    expect_refusal(install(), launcher().string() +
                                  " belongs to another installation. Move it before installing.");
    EXPECT_EQ(files::read(launcher()).value_or(""), "#!/bin/sh\necho someone else\n");

    must(files::remove(launcher()));
    // Nothing was installed by the refused run, so there is no managed copy to roll back.
    expect_refusal(install({"--rollback"}), "This copy is not managed by the Pelko installer.");
    expect_refusal(install({"--frobnicate"}), "Unknown operation.");
    expect_refusal(install({"--update", "1.0.0", "x"}), "Unexpected arguments.");
}

TEST_F(Installer, FetchesNothingWithoutAReleaseAddressOrKey) {
    releases_.publish({.version = "1.2.0"});
    // Runs the bare script instead of the one from releases_.installer(). A release is waiting on
    // the server, so the missing address and key are what stops it.
    expect_refusal(install({}, installer_script()),
                   "This build of Pelko has no release address or key. Nothing was changed.");
    EXPECT_FALSE(files::exists(root() / "app"));
    EXPECT_FALSE(files::exists(launcher()));
}

TEST_F(Installer, RefusesGuidedSetUpWithoutAccountWordsOrATerminal) {
    const auto guided = [&](std::string words) {
        // The variables are written into the script because install() clears the environment and
        // has no way to pass them.
        auto script = "export PELKO_GUIDED_SETUP=1 PELKO_EXPECT_ACCOUNT='" + words + "'\n" +
                      releases_.installer();
        return install({}, script);
    };
    expect_refusal(guided(""), "Invalid account words.");
    expect_refusal(guided("Amber brook cedar delta ember frost"), "Invalid account words.");
    // Six words in small letters pass the check that the capital in "Amber" failed. The run then
    // stops for lack of a terminal, which setsid took away; so the words are checked before the
    // terminal.
    expect_refusal(guided("amber brook cedar delta ember frost"),
                   "Run this command from an interactive terminal on the other computer.");
}

}  // namespace
}  // namespace pelko::shell
