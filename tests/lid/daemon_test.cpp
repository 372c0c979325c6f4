#include "lid/keeper/daemon.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/process.h"
#include "tests/support/locations.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::lid {
namespace {

using enum ConsoleState;

/// The daemon serves this program, which runs as somebody other than the superuser.
const Path peer_program = test::built_program("pelko-lid-peer");
constexpr uid_t nobody = 65534;

uid_t peer_user() {
    return geteuid() == 0 ? nobody : geteuid();
}

/// A laptop whose readings keep the daemon waiting, as the system's do.
struct Laptop : platform::LidPower {
    static constexpr auto reading_time = 200us;
    std::mutex mutex;
    /// Nothing while logind does not answer.
    std::optional<std::vector<uid_t>> at_console = std::vector{peer_user()};

    Conditions read_conditions(uid_t) override {
        std::this_thread::sleep_for(reading_time);
        return {.on_power = true, .cool = true, .clamshell_known = true, .console = Unlocked};
    }
    std::optional<std::vector<uid_t>> console_users() override {
        std::lock_guard lock(mutex);
        return at_console;
    }
    std::optional<bool> is_sleep_disabled() override {
        std::this_thread::sleep_for(reading_time);
        return false;
    }
    bool set_sleep_disabled(bool) override { return true; }
    bool sleep_now() override { return true; }
    void sleep_display_now() override {}
};

/// A daemon at work on a socket of its own.
class Rig {
public:
    explicit Rig(std::vector<uid_t> at_console = {peer_user()}) {
        laptop_.at_console = std::move(at_console);
        // The peer may be another user, who must reach the socket.
        EXPECT_TRUE(files::set_permissions(scratch_.path(), 0755));
        daemon_.emplace(test::must(LocalListener::bind(socket(), 0666)), peer_program, laptop_,
                        scratch_ / "marker");
        serving_ = std::thread([this] { daemon_->run(); });
    }

    ~Rig() {
        daemon_->stop();
        serving_.join();
    }

    /// What the peer printed, run as its user.
    std::string peer(std::vector<std::string> arguments) const {
        const auto run =
            test::must(run_program(peer_command(std::move(arguments)), {.timeout = 60s}));
        EXPECT_TRUE(run.status.succeeded()) << run.errors;
        return run.output;
    }

    /// The peer at work, whose lines can be read as it prints them.
    Child start_peer(std::vector<std::string> arguments) const {
        return test::must(Child::spawn(peer_command(std::move(arguments))));
    }

    /// Who sits at the seats from now on, as a switch to another user leaves them.
    void seat(std::optional<std::vector<uid_t>> users) {
        std::lock_guard lock(laptop_.mutex);
        laptop_.at_console = std::move(users);
    }

private:
    Path socket() const { return scratch_ / "lid.socket"; }

    Command peer_command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), socket().string());
        Command command{.program = peer_program, .arguments = std::move(arguments)};
        if (geteuid() == 0) {
            const auto user = std::to_string(nobody);
            command.arguments.insert(
                command.arguments.begin(),
                {"--reuid=" + user, "--regid=" + user, "--clear-groups", command.program.string()});
            command.program = "setpriv";
        }
        command.output = Stdio::Pipe;
        return command;
    }

    test::Scratch scratch_;
    Laptop laptop_;
    std::optional<Daemon> daemon_;
    std::thread serving_;
};

TEST(LidDaemon, ServesOnlyTheUsersAtTheSeats) {
    EXPECT_EQ(Rig().peer({"ask", R"({"hours":4})"}),
              "{\"listening\":true}\n{\"phase\":\"ready\"}\n");
    // Somebody else's connection is closed as it is accepted, with the one line that says why.
    EXPECT_EQ(Rig({nobody + 1, 0}).peer({"ask", R"({"hours":4})"}), "{\"phase\":\"unlock\"}\n");
}

TEST(LidDaemon, EndsAConnectionAtALineOverTheLimit) {
    const auto padded = [](size_t length) {
        std::string line = R"({"hours":4})";
        return line + std::string(length - line.size(), ' ');
    };
    const struct {
        size_t length;
        const char* answer;
    } cases[] = {{1024, "{\"phase\":\"ready\"}"}, {1025, "closed"}, {4000, "closed"}};
    for (const auto& [length, answer] : cases) {
        EXPECT_EQ(Rig().peer({"ask", padded(length)}),
                  fmt::format("{{\"listening\":true}}\n{}\n", answer))
            << length;
    }
}

TEST(LidDaemon, AFloodOfLinesDoesNotKeepTheLeaseHolderWaiting) {
    constexpr int flood = 5000;
    const std::string heard = Rig().peer({"race", std::to_string(flood)});
    int answered = flood;
    ASSERT_EQ(std::sscanf(heard.c_str(), "{\"phase\":\"ready\"}\n{\"phase\":\"ready\"} after %d",
                          &answered),
              1)
        << heard;
    // Each of the flood's lines is heard only in its turn, a few times a second.
    EXPECT_LT(answered, 10) << heard;
}

constexpr std::string_view greeting = R"({"listening":true})";

std::string next_line(Child& peer) {
    return test::must(peer.output.read_line()).value_or("(ended)");
}

TEST(LidDaemon, ClosesTheConnectionsOfAUserWhoLeftTheSeats) {
    test::TestClock clock;
    Rig rig;
    Child holder = rig.start_peer({"hold", "4"});
    for (int connection = 0; connection < 4; ++connection) EXPECT_EQ(next_line(holder), greeting);

    // Another user takes the seat; the next connection has the seats read again.
    rig.seat(std::vector{nobody + 1});
    clock.advance(1s);
    EXPECT_EQ(rig.peer({"ask", R"({"hours":4})"}), "{\"phase\":\"unlock\"}\n");
    EXPECT_EQ(next_line(holder), "closed");
}

TEST(LidDaemon, KeepsTheConnectionsWhileTheSeatsCannotBeRead) {
    test::TestClock clock;
    Rig rig;
    Child holder = rig.start_peer({"hold", "4"});
    for (int connection = 0; connection < 4; ++connection) EXPECT_EQ(next_line(holder), greeting);

    // A connection has the seats read while logind does not answer: nobody is taken to have left.
    rig.seat(std::nullopt);
    clock.advance(1s);
    rig.peer({"ask", R"({"hours":4})"});
    rig.seat(std::vector{peer_user()});
    clock.advance(1s);
    // The user's four places are still taken: this one is closed before its greeting.
    EXPECT_EQ(rig.peer({"ask", R"({"hours":4})"}), "\n");
}

TEST(LidDaemon, EndsAConnectionThatStaysSilentFarLongerThanPelkoDoes) {
    test::TestClock clock;
    Rig rig;
    Child holder = rig.start_peer({"hold", "1"});
    EXPECT_EQ(next_line(holder), greeting);
    // The daemon may start its wait for a line only after the greeting has been read here.
    std::atomic<bool> closed = false;
    std::jthread waiting([&] {
        while (!closed) {
            clock.advance(60s);
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_EQ(next_line(holder), "closed");
    closed = true;
}

TEST(LidDaemon, APelkoThatStartsAgainAtOnceFindsTheLeaseFree) {
    Rig rig;
    // Where nothing else holds it, the daemon ends with the first run's connection, and the system
    // starts another for the next; this one stays.
    Child holder = rig.start_peer({"hold", "1"});
    EXPECT_EQ(next_line(holder), greeting);
    EXPECT_EQ(rig.peer({"again"}), "{\"phase\":\"ready\"}\n{\"phase\":\"ready\"}\n");
}

}  // namespace
}  // namespace pelko::lid
