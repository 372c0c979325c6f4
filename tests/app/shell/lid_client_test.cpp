/*
 * Tests the client that holds a lease from the lid daemon to keep the computer awake. The fixture
 * plays both neighbours: Service answers for the system, and a local socket is the daemon's end,
 * where tests accept connections and read the hours asked for. Commands go in through lid_command
 * and the phase in the answer shows the state. Since connecting goes on in the background, tests
 * poll for a phase or wait on the socket, and move a test clock past the client's waits.
 */
#include <future>

#include "base/local_socket.h"
#include "tests/app/shell/application_fixture.h"

namespace pelko::shell {
namespace {

using Status = platform::LidServiceStatus;

class LidClientTest : public testing::Test {
protected:
    struct Service : platform::LidService {
        // Reads the fixture's fields at each call, so a test can change the system's answers while
        // the client runs.
        explicit Service(LidClientTest& its_test) : test(its_test) {}
        bool has_lid() override { return true; }
        bool is_on_power() override { return true; }
        Status status() override { return test.status; }
        Result<void> register_daemon() override {
            // As the system's password prompt does, until the user answers it.
            if (test.registration_waits) {
                // Raised before the wait, so a test can tell that the command has reached the
                // prompt.
                test.registering = true;
                test.answered.wait();
            }
            return fail("declined");
        }
        void open_approval() override { test.approval_opened = true; }
        Result<Stream> connect() override {
            if (test.at_no_seat) return fail_errno(EACCES);
            return connect_local(test.scratch / "socket");
        }
        LidClientTest& test;
    };

    // The old client is destroyed before the new one is built, and both use the same file, so what
    // carries over is what was saved.
    void restart() { client.emplace(std::make_unique<Service>(*this), scratch / "lid.json"); }
    void SetUp() override { restart(); }
    // Frees a registration that still waits, or a test that failed midway would hang on its
    // thread.
    void TearDown() override { answered.raise(); }

    std::string phase_after(LidAction action) {
        return *client->lid_command(action)["phase"].copy_string();
    }
    bool reaches(std::string_view phase) {
        return eventually([&] { return phase_after(LidAction::Status) == phase; });
    }
    /// Switches keeping awake on and gives the daemon's end of the lease, which has asked for the
    /// hours of the default limit.
    Stream lease_taken() {
        EXPECT_EQ(phase_after(LidAction::Enable), "connecting");
        Stream connection = must(daemon.accept());
        EXPECT_EQ(must(connection.read_line()), R"({"hours":4})");
        return connection;
    }

    test::TestClock clock;
    test::Scratch scratch;
    LocalListener daemon = must(LocalListener::bind(scratch / "socket"));
    std::atomic<Status> status = Status::Enabled;
    bool approval_opened = false;
    std::atomic<bool> at_no_seat = false;
    // Not atomic, so it has to be set before the command that reads it is started on another
    // thread.
    bool registration_waits = false;
    std::atomic<bool> registering = false;
    Signal answered;
    // Declared last and so destroyed first, while the socket, the clock and the signal are still
    // there.
    std::optional<LidClient> client;
};

TEST_F(LidClientTest, StaysOffWhereTheDaemonCannotBeHad) {
    for (auto [given, phase] : {std::pair{Status::Unsupported, "unsupported"},
                                {Status::NotInstalled, "unavailable"},
                                {Status::NotRegistered, "registrationFailed"}}) {
        status = given;
        EXPECT_EQ(phase_after(LidAction::Enable), phase);
    }
    // A failed registration is reported once, by the command that tried it; a later status asks
    // for setup again.
    EXPECT_EQ(phase_after(LidAction::Status), "setup");

    status = Status::RequiresApproval;
    EXPECT_EQ(json::to_text(client->lid_command(LidAction::Enable)),
              R"({"phase":"approval","hours":4,"powered":true,"enabled":false})");
    EXPECT_TRUE(approval_opened);
}

TEST_F(LidClientTest, ResumesAfterARestartAndGivesUpOnASilentDaemon) {
    // SetUp has already built the client, so the choice is read no earlier than the first command.
    // The saved 3 hours are not taken up, and the daemon is asked for the default 4.
    scratch.write("lid.json", R"({"PelkoLidEnabled":true,"PelkoLidHours":3})");
    EXPECT_EQ(phase_after(LidAction::Status), "connecting");
    Stream first = must(daemon.accept());
    EXPECT_EQ(must(first.read_line()), R"({"hours":4})");
    client->lid_command(LidAction::Limit, 8);
    // The first connection never gets a reply. After ten seconds the client reports the daemon
    // unreachable and connects again, now asking for the new limit of 8.
    clock.advance(10s);
    Stream second = must(daemon.accept());
    EXPECT_TRUE(reaches("unreachable"));

    EXPECT_EQ(must(second.read_line()), R"({"hours":8})");
    must(second.write_line(R"({"phase":"ready"})"));
    EXPECT_TRUE(reaches("ready"));

    EXPECT_EQ(phase_after(LidAction::Disable), "off");
    // No line means that the stream has ended: switching off closes the connection.
    EXPECT_EQ(must(second.read_line()), std::nullopt);
    restart();
    EXPECT_EQ(phase_after(LidAction::Status), "off");
}

TEST_F(LidClientTest, QuittingEndsTheLeaseAndKeepsTheChoice) {
    Stream connection = lease_taken();

    EXPECT_EQ(client->lid_command(LidAction::Quit), nullptr);
    EXPECT_EQ(must(connection.read_line()), std::nullopt);
    // As long as it took to reconnect to a silent daemon above, so a retry would show up here.
    clock.advance(10s);
    EXPECT_FALSE(with_timeout(200ms, [&] { return daemon.accept(); }));
    // The feature is still on, so the next status takes the lease again, as the next run does.
    EXPECT_EQ(phase_after(LidAction::Status), "connecting");
    EXPECT_EQ(must(must(daemon.accept()).read_line()), R"({"hours":4})");
    restart();
    EXPECT_EQ(phase_after(LidAction::Status), "connecting");
}

TEST_F(LidClientTest, QuittingEndsTheLeaseAtOnceWhileACommandWaitsForTheUser) {
    Stream connection = lease_taken();
    status = Status::NotRegistered;
    registration_waits = true;
    TaskGroup window;
    window.spawn("enable", [&] { client->lid_command(LidAction::Enable); });
    ASSERT_TRUE(eventually([&] { return registering.load(); }));

    // Run on its own thread so that a Quit that blocks fails the check below instead of hanging
    // the test.
    auto quit =
        std::async(std::launch::async, [&] { return client->lid_command(LidAction::Quit); });
    // Declared after the future, so it runs first on the way out. The future's destructor waits
    // for the task, which could otherwise be stuck behind the unanswered prompt.
    const Finally answer_if_stuck([&] { answered.raise(); });
    ASSERT_EQ(quit.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(quit.get(), nullptr);
    EXPECT_EQ(must(connection.read_line()), std::nullopt);
    // The command that was waiting ends without taking the lease up again.
    status = Status::Enabled;
    // The daemon counts as enabled before the prompt is answered, so only the earlier Quit keeps
    // the command from connecting.
    answered.raise();
    window.join();
    clock.advance(10s);
    EXPECT_FALSE(with_timeout(200ms, [&] { return daemon.accept(); }));
}

TEST_F(LidClientTest, AsksToUnlockWhereTheDaemonTurnsAwayWhoIsAtNoSeat) {
    at_no_seat = true;
    // The refusal comes at once, so it may already be in when the command answers.
    EXPECT_THAT(phase_after(LidAction::Enable), testing::AnyOf("connecting", "unlock"));
    EXPECT_TRUE(reaches("unlock"));
}

TEST_F(ApplicationTest, LidSettingsAreCheckedBeforeTheyReachTheClient) {
    start();
    EXPECT_EQ(call("lid_settings", {{"action", "status"}}, "popout"),
              "Open Settings on this computer.");
    // The value 3 is not an accepted limit, and below, hours are refused with an action other than
    // "limit" even when the number is valid.
    EXPECT_EQ(call("lid_settings", {{"action", "limit"}, {"hours", 3}}), "Invalid lid setting.");
    EXPECT_EQ(call("lid_settings", {{"action", "status"}, {"hours", 4}}), "Invalid lid setting.");
}

}  // namespace
}  // namespace pelko::shell
