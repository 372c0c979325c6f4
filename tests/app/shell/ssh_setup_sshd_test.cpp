/*
 * Runs the whole set-up against a real sshd on loopback: the client connects, the installer
 * fetches a release from a local server, and a small script stands in for the guided set-up.
 * LoopbackSsh prepares keys, accounts and settings in a scratch folder and starts the server.
 * SshSetupOverSsh starts the set-up and turns its window events into a channel that the tests read
 * one by one. A reply has to carry the number of the event that asked for it.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include <random>

#include "app/shell/remote_setup.h"
#include "app/shell/ssh_setup.h"
#include "base/channel.h"
#include "base/files.h"
#include "base/text.h"
#include "remote/account/status_board.h"
#include "tests/support/release_server.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_programs.h"

namespace pelko::shell {
namespace {

using namespace std::chrono_literals;
using test::must;

constexpr std::string_view session = "00112233445566778899aabbccddeeff";
constexpr std::string_view words = "amber brook cedar delta ember frost";
// Holds for one attempt to start the server, not for all of them together.
constexpr auto sshd_start_limit = 10s;

/// The other computer's set-up as far as this test goes: one question, then "verified".
constexpr std::string_view guided_setup = R"(
say() { printf '\nPELKO_UI:%s:{"kind":%s}\n' "$PELKO_UI_TOKEN" "$1"; }
say '"text","label":"Name","value":"desk"'
IFS= read -r line
case $line in
  "PELKO_REPLY:$PELKO_UI_TOKEN:"*) name=${line#"PELKO_REPLY:$PELKO_UI_TOKEN:"} ;;
  *) echo 'Pelko: No reply came.' >&2; exit 1 ;;
esac
say "\"progress\",\"label\":\"Named $name\""
say "\"verified\",\"fingerprint\":\"$PELKO_EXPECT_ACCOUNT\""
)";

// The first argument is the program and the rest are its own. A failing exit throws with what the
// program wrote to its errors.
void run(std::vector<std::string> arguments) {
    const Path program = arguments.front();
    arguments.erase(arguments.begin());
    const auto output = must(run_program({.program = program,
                                          .arguments = arguments,
                                          .output = Stdio::Pipe,
                                          .errors = Stdio::Pipe}));
    if (!output.status.succeeded())
        throw std::runtime_error(program.string() + ": " + output.errors);
}

/// An SSH server on loopback with host keys of its own, run as an ordinary user whose home is a
/// scratch folder (the tests may run as root, whom the installer refuses), and the client's
/// settings to reach it, so that neither touches this computer's own.
class LoopbackSsh {
public:
    // The order matters: the files have to exist before their owner is changed, and the server
    // starts last because it reads them as that owner.
    explicit LoopbackSsh(const Path& certificate) {
        // When the tests run as root, the server runs as another user, who must be able to pass
        // through this folder.
        must(files::set_permissions(scratch_.path(), 0755));
        scratch_.make_folder("home/.ssh");
        scratch_.make_folder("client");
        run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
             (scratch_ / "host_key").string()});
        run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
             (scratch_ / "client/id").string()});
        // The client's public key is the one key that may log in.
        scratch_.write("home/.ssh/authorized_keys", scratch_.read("client/id.pub"));
        // Root is replaced by 65534. Another user keeps their own ids, so uid 1000 gets the name
        // "user1000" and needs no change of owner.
        const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
        const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
        user_ = ::geteuid() == 0 ? "nobody" : fmt::format("user{}", user);
        scratch_.write(
            "passwd", fmt::format("{}:x:{}:{}::{}:/bin/sh\n", user_, user, group, home().string()));
        scratch_.write("group", fmt::format("users:x:{}:\n", group));
        if (::geteuid() == 0) {
            // The walk covers what is inside the home but not the home itself, which is why that
            // gets its own call. The host key needs the new owner too, as ssh-keygen leaves a
            // private key readable by its owner alone.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home())) {
                ::lchown(entry.path().c_str(), user, group);
            }
            ::lchown(home().c_str(), user, group);
            ::lchown((scratch_ / "host_key").c_str(), user, group);
        }
        start(certificate);
    }

    Path home() const { return scratch_ / "home"; }
    std::string host() const { return user_ + "@127.0.0.1"; }

    /// `ssh` with this test's settings in place of the user's.
    Path client() const {
        // A script, because the set-up takes a program's path and no options for it. With -F, ssh
        // reads neither the user's nor the system's settings.
        return scratch_.write_script("ssh", fmt::format("exec /usr/bin/ssh -F '{}' \"$@\"",
                                                        (scratch_ / "client/config").string()));
    }

private:
    void start(const Path& certificate) {
        const test::TestProgram sshd = test::test_program("sshd");
        Environment environment = sshd.environment;
        // A PATH that the test program brings along is kept.
        environment.try_emplace("PATH", "/usr/bin:/bin");
        // nss_wrapper answers account lookups from the two files, so sshd finds the made-up user
        // and its scratch home without touching the system's accounts.
        environment.insert({{"LD_PRELOAD", "libnss_wrapper.so"},
                            {"NSS_WRAPPER_PASSWD", (scratch_ / "passwd").string()},
                            {"NSS_WRAPPER_GROUP", (scratch_ / "group").string()}});
        const std::string key_file = scratch_.read("host_key.pub");
        const auto key_words = text::split(key_file, " ");
        // A public key file holds the type, the key and a comment; known_hosts takes the first two
        // after the address.
        const std::string host_key = fmt::format("{} {}", key_words.at(0), key_words.at(1));
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Picks from 20,000 to 59,999. The port may be taken, so each attempt draws another.
            const int port = 20'000 + int(random() % 40'000);
            // Both client files name the port and are written again for each attempt. The set-up's
            // ssh refuses unknown hosts, so without this entry it would not connect.
            scratch_.write("client/known_hosts",
                           fmt::format("[127.0.0.1]:{} {}\n", port, host_key));
            scratch_.write(
                "client/config",
                fmt::format("Port {}\nUserKnownHostsFile {}\nGlobalKnownHostsFile /dev/null\n"
                            "IdentityFile {}\nIdentitiesOnly yes\n",
                            port, (scratch_ / "client/known_hosts").string(),
                            (scratch_ / "client/id").string()));
            // With -D the server stays in the foreground, so the child is the server itself, and
            // -e sends its log to the errors, where the listening line is awaited. SetEnv gives
            // the sessions the certificate by which curl accepts the release server.
            std::vector<std::string> command{
                sshd.command.string(),
                "-D",
                "-e",
                "-f",
                "/dev/null",
                "-o",
                fmt::format("ListenAddress=127.0.0.1:{}", port),
                "-o",
                "HostKey=" + (scratch_ / "host_key").string(),
                "-o",
                "PidFile=none",
                "-o",
                "AuthorizedKeysFile=" + (home() / ".ssh/authorized_keys").string(),
                "-o",
                "PasswordAuthentication=no",
                "-o",
                "KbdInteractiveAuthentication=no",
                "-o",
                "UsePAM=no",
                "-o",
                "StrictModes=no",
                "-o",
                "SetEnv=CURL_CA_BUNDLE=" + certificate.string()};
            if (::geteuid() == 0) {
                // The options go in first and the program before them, which gives: setpriv, its
                // three options, then sshd with its own arguments.
                command.insert(command.begin(),
                               {"--reuid=65534", "--regid=65534", "--clear-groups"});
                command.insert(command.begin(), "setpriv");
            }
            const Path program = command.front();
            command.erase(command.begin());
            auto child = must(Child::spawn({.program = program,
                                            .arguments = command,
                                            .environment = environment,
                                            .clear_environment = true,
                                            .errors = Stdio::Pipe}));
            const auto line =
                with_timeout(sshd_start_limit, [&] { return child.errors.read_line(); });
            // Each layer has to hold a value before the next is opened: the time limit, the read,
            // then the line itself. A server that could not bind its port says something else
            // here, and the next attempt begins.
            if (line && *line && **line && (***line).starts_with("Server listening")) {
                sshd_.emplace(std::move(child));
                return;
            }
        }
        throw std::runtime_error("sshd did not start");
    }

    // Declared before the server, so it is destroyed after it and the files last as long as the
    // child does.
    test::Scratch scratch_;
    std::string user_;
    std::optional<Child> sshd_;
};

/// A set-up from a connected computer to the loopback SSH server, which installs from `releases_`.
class SshSetupOverSsh : public testing::Test {
protected:
    // The guided script lies here and is run by the server's user, who may not be the one running
    // the tests.
    SshSetupOverSsh() { must(files::set_permissions(scratch_.path(), 0755)); }

    /// Starts the set-up and gives the window's events one after another, as JSON texts.
    std::function<std::string()> start(LoopbackSsh& ssh) {
        // The build's installer has no release address; this one has the test's.
        setups_.emplace(
            board_,
            [](const account::Approval&) -> Result<wire::RemoteStatus> { return fail("x"); },
            [](const std::string&) -> Result<void> { return {}; }, ssh.client(),
            releases_.installer());
        // The account id is the one on the board. The callback only passes the event's text on to
        // the channel, so the test can wait for it in its own time.
        EXPECT_TRUE(setups_->start("main", ssh.host(), std::string(session), "account-1",
                                   [this](std::string text) { events_.send(std::move(text)); }));
        return [this] {
            // A time limit or a closed channel gives a text that equals no expected event, so the
            // check fails instead of hanging.
            const auto event = with_timeout(60s, [&] { return events_.receive(); });
            return event && *event ? **event : "(no event)";
        };
    }

    static constexpr std::string_view connected =
        R"({"seq":1,"event":{"kind":"progress","label":"Linux computer connected. Installing and verifying Pelko…"}})";

    test::ReleaseServer releases_{std::string(installer_script())};
    test::Scratch scratch_;
    // The fingerprint here is what the remote script receives as PELKO_EXPECT_ACCOUNT and sends
    // back with "verified".
    account::StatusBoard board_{{.enabled = true,
                                 .relay = "https://relay.test",
                                 .state = wire::RemoteState::Connected,
                                 .account_id = "account-1",
                                 .account_fingerprint = std::string(words),
                                 .device_id = "device-1"}};
    Channel<std::string> events_;
    // Declared last, so it is destroyed first, while the board and the channel that it uses still
    // exist.
    std::optional<SshSetups> setups_;
};

TEST_F(SshSetupOverSsh, InstallsASignedReleaseAndFollowsTheGuidedSetUpToItsEnd) {
    const Path guided = scratch_.write("guided.sh", guided_setup);
    releases_.publish({.version = "1.2.0", .setup = "/bin/sh '" + guided.string() + "'"});
    LoopbackSsh ssh(releases_.certificate());
    const auto next = start(ssh);
    EXPECT_EQ(next(), connected);
    EXPECT_EQ(next(), R"({"seq":2,"event":{"kind":"text","label":"Name","value":"desk"}})");
    // Answers event 2, the question for the name. The script reads the reply from its input and
    // repeats it in the next event.
    ASSERT_TRUE(setups_->reply("main", session, 2, "studio desk"));
    EXPECT_EQ(next(), R"({"seq":3,"event":{"kind":"progress","label":"Named studio desk"}})");
    EXPECT_EQ(next(), R"({"seq":4,"event":{"kind":"complete"}})");
    // Ends the set-up before the installed files are examined.
    setups_.reset();
    // Trimmed on both sides, so that a difference in the last line end does not count.
    EXPECT_EQ(text::trim(must(files::read(ssh.home() / ".local/share/pelko/install.sh"))),
              text::trim(releases_.installer()));
    EXPECT_TRUE(files::is_executable(ssh.home() / ".local/share/pelko/app/bin/pelko"));
}

TEST_F(SshSetupOverSsh, ShowsWhyTheNewCopyDoesNotStartAndWhatToInstall) {
    // The package list pairs a library with the package that holds it. The library named in the
    // start-up error is looked up there, which turns libfoo.so.1 into the advice to install
    // libfoo1.
    releases_.publish({.version = "1.2.0",
                       .broken = "pelko: error while loading shared libraries: libfoo.so.1: "
                                 "cannot open shared object file: No such file or directory",
                       .library_packages = "libfoo.so.1 libfoo1\n"});
    LoopbackSsh ssh(releases_.certificate());
    const auto next = start(ssh);
    EXPECT_EQ(next(), connected);
    // The failure carries number 1 again, the same as the progress event before it.
    EXPECT_EQ(
        next(),
        R"({"seq":1,"event":{"kind":"failure","message":"The host CLI failed its startup check: pelko: error while loading shared libraries: libfoo.so.1: cannot open shared object file: No such file or directory. Install libfoo1, which holds libfoo.so.1, and try again."}})");
    // A copy that does not start must not leave the command behind.
    EXPECT_FALSE(files::exists(ssh.home() / ".local/bin/pelko"));
}

}  // namespace
}  // namespace pelko::shell
