/*
 * Takes host updates from preparing a release to installing it, with the real installer, a local
 * release server and control sockets in a scratch home. An update is prepared, offered through a
 * watch, asked for, and applied once the running host agrees to stop; the new host must then
 * answer, or the old version comes back. The outcome is kept in the data folder. Tests install
 * 1.2.0 first and then publish 1.3.0, so that there is something to update from.
 */
#include "remote/host/host_update.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <sstream>

#include "base/distribution.h"
#include "base/files.h"
#include "base/json/codec.h"
#include "base/runtime.h"
#include "base/text.h"
#include "remote/host/control_socket.h"
#include "tests/support/core/test_core.h"
#include "tests/support/eventually.h"
#include "tests/support/locations.h"
#include "tests/support/release_server.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/throwaway_accounts.h"

namespace pelko::host {
namespace {

using namespace std::chrono_literals;
using test::must;
namespace control = wire::control;

/// A host that answers with its version until an update's result reaches it.
constexpr std::string_view fake_host = R"(
import json, os, socket, sys
path = os.path.join(os.environ["PELKO_HOME"], "control")
if os.path.exists(path): os.unlink(path)
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen()
while True:
    connection, _ = server.accept()
    request = json.loads(connection.makefile().readline())
    connection.sendall((json.dumps({"ok": {"version": sys.argv[1], "supervised": False}}) + "\n").encode())
    connection.close()
    if isinstance(request, dict) and "UpdateResult" in request:
        os.unlink(path)
        break
)";

/// An installed copy of Pelko in a home of its own, and releases for it. The installer runs as a
/// user of its own where the tests run as root, which it refuses.
class HostUpdateTest : public testing::Test {
protected:
    HostUpdateTest()
        : releases_(must(files::read(test::built_file("packaging/pelko-install.sh")))) {
        // The installer may run as another user, who must be able to pass through the scratch
        // folder to reach the scripts and the home in it.
        must(files::set_permissions(scratch_.path(), 0755));
        const Path real = scratch_.write("real-install.sh", releases_.installer());
        // Stands in front of the real installer. Run as root, it drops to user and group 65534 and
        // hands over the same arguments; run as anyone else, it calls the installer directly. Both
        // calls use the one path given as {0}.
        releases_.bundle_installer(fmt::format(
            "#!/bin/sh\n"
            "if [ \"$(id -u)\" = 0 ]; then\n"
            "  exec setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh '{0}' \"$@\"\n"
            "fi\n"
            "exec /bin/sh '{0}' \"$@\"\n",
            real.string()));
        scratch_.write("fake_host.py", fake_host);
        scratch_.make_folder("home");
        scratch_.make_folder("data");
        // The same two folders go into the environment below, because the installer and the fake
        // host are separate processes that cannot see `config_`. The certificate goes with them so
        // that curl accepts the test's release server.
        config_.user_home = scratch_ / "home";
        config_.data_home = scratch_ / "data";
        ::setenv("HOME", config_.user_home.c_str(), 1);
        ::setenv("PELKO_HOME", config_.data_home.c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", releases_.certificate().c_str(), 1);
    }

    /// Runs the installer that the test's own releases carry.
    void install_first(std::string_view version) {
        // Published before the installer runs, so that there is a release for it to fetch.
        releases_.publish({.version = std::string(version)});
        const Path first = scratch_.write("first-install.sh", "");
        must(files::write(first, must(files::read(bundled_installer()))));
        // Has to come before the installer starts: under root it runs as user 65534, who could not
        // write to a home that root owns.
        give_home_to_user();
        const auto ran = must(run_program({.program = "/bin/sh",
                                           .arguments = {first.string()},
                                           .output = Stdio::Pipe,
                                           .errors = Stdio::Pipe}));
        ASSERT_TRUE(ran.status.succeeded()) << ran.errors;
    }

    // Makes a bundle only to take the installer out of it, so its version 0.0.0 plays no part in
    // the tests.
    Path bundled_installer() {
        const Path unpacked = scratch_ / "unpacked";
        releases_.make_bundle(unpacked, {.version = "0.0.0"});
        return unpacked / "share/pelko-install.sh";
    }

    // Only root needs this, as otherwise the installer runs as the user who made the files. The
    // walk yields what is inside the folder but not the folder itself, hence the separate last
    // call. lchown changes a link itself and not what it points to.
    void give_home_to_user() {
        if (::geteuid() != 0) return;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(config_.user_home)) {
            ::lchown(entry.path().c_str(), 65534, 65534);
        }
        ::lchown(config_.user_home.c_str(), 65534, 65534);
    }

    // Asks the installed program for its version rather than trusting a file or link, so it also
    // shows that the copy runs. The answer is empty when the program cannot be started.
    std::string installed_version() {
        const auto ran =
            run_program({.program = config_.user_home / ".local/share/pelko/app/bin/pelko",
                         .arguments = {"--host-cli", "version"},
                         .output = Stdio::Pipe});
        return ran ? std::string(text::trim(ran->output)) : "";
    }

    // The streams cannot be copied, so the invocation refers to the fixture's own and must not
    // outlive it.
    Invocation invocation() { return {.config = config_, .console = {input_, output_, errors_}}; }

    test::Scratch scratch_;
    test::ReleaseServer releases_;
    CoreConfig config_;
    std::istringstream input_;
    std::ostringstream output_, errors_;
    // Short waits, so that a test can sit out a host that never answers. Stopping gets the longest
    // limit, since it may have to wait for another task or process to finish.
    const UpdateTimings quick{
        .work_poll = 50ms, .stop_patience = 10s, .start_patience = 2s, .answer_poll = 50ms};
};

// How an update ended is kept, and read by `update`, only in a data folder of the user's alone:
// another user's folder, or a link of theirs, in a shared sticky folder gets nothing and is not
// believed.
TEST(UpdateResult, IsKeptOnlyInADataFolderOfTheUsersAlone) {
    const test::Scratch scratch;
    const wire::UpdateOutcome outcome{.from = "1.2.0", .to = "1.3.0", .ok = true};
    const Path own = scratch / "own";
    must(write_update_result(own, outcome));
    // The folder did not exist before, so this is the mode that the write itself gave it.
    EXPECT_EQ(must(files::status(own)).permissions, 0700);
    EXPECT_EQ(must(files::status(update_result_path(own))).permissions & 0777, 0600);
    EXPECT_EQ(json::from_text<wire::UpdateOutcome>(read_update_result(own)), outcome);

    // The rest needs files owned by someone else. Where such accounts cannot be made the test is
    // skipped from here, after the checks above have run.
    if (const auto missing = test::ThrowawayAccounts::missing()) GTEST_SKIP() << *missing;
    const auto accounts = must(test::ThrowawayAccounts::create());
    const Path shared = test::make_shared_sticky_folder(scratch.path());
    const Path theirs = shared / "theirs";
    must(files::create_folders(theirs));
    // Open to everyone, so that a refusal below comes from a check and not from a write that was
    // impossible anyway.
    must(files::set_permissions(theirs, 0777));
    ASSERT_EQ(::chown(theirs.c_str(), accounts.user, accounts.users_group), 0);
    const Path link = shared / "link";
    must(files::create_link(theirs, link));
    ASSERT_EQ(::lchown(link.c_str(), accounts.user, accounts.users_group), 0);
    const std::string forged = json::to_text(wire::UpdateOutcome{.to = "6.6.6", .ok = true});
    // The link leads to the same folder, so in both rounds the file to look for is the one in
    // `theirs`.
    for (const Path& data_home : {theirs, link}) {
        SCOPED_TRACE(data_home.string());
        EXPECT_FALSE(write_update_result(data_home, outcome));
        EXPECT_FALSE(files::exists(update_result_path(theirs)));
        // Planted only after the check that the refused write left nothing. The result would be
        // readable, so the empty answer shows that the folder was not believed. It is removed
        // again so that the next round starts without a file.
        must(files::write(update_result_path(theirs), forged));
        EXPECT_EQ(read_update_result(data_home), "");
        must(files::remove(update_result_path(theirs)));
    }
}

TEST_F(HostUpdateTest, PreparesTheNewestReleaseAndRollsBackOneThatDoesNotStart) {
    install_first("1.2.0");
    // The newest release is the one installed, so there is nothing to prepare and no error either.
    EXPECT_EQ(must(prepare_host_update(config_.user_home)), std::nullopt);
    // Published without a `serve` command, so no host of this version answers and the startup
    // check fails.
    releases_.publish({.version = "1.3.0"});
    give_home_to_user();
    EXPECT_EQ(must(prepare_host_update(config_.user_home)), "1.3.0");

    auto call = invocation();
    // A rolled-back update is still an outcome, with `ok` false and a reason. An error from the
    // call is kept for an update that could not be tried, as with an unmanaged copy.
    const auto outcome = must(apply_host_update(call, "1.3.0", quick)).value();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "Update rolled back after failing the startup check");
    EXPECT_EQ(installed_version(), "1.2.0");
    // What the caller got is also what was stored, so it can be read after the updating process
    // has ended.
    EXPECT_EQ(must(json::from_text<wire::UpdateOutcome>(
                  must(files::read(update_result_path(config_.data_home))))),
              outcome);
}

TEST_F(HostUpdateTest, StopsTheHostInstallsAndChecksThatTheNewOneAnswers) {
    install_first("1.2.0");
    // The new version's host is the script above. It gets 1.3.0 as its argument and reports that
    // as its version, which is how the update can tell that the new host answers.
    releases_.publish(
        {.version = "1.3.0",
         .serve = fmt::format("python3 '{}' 1.3.0", (scratch_ / "fake_host.py").string())});
    give_home_to_user();
    ASSERT_EQ(must(prepare_host_update(config_.user_home)), "1.3.0");

    // The host that runs before the update ends once it has agreed to.
    std::optional<ControlServer> server = must(ControlServer::open(config_.data_home));
    std::vector<std::string> asked;
    TaskGroup tasks;
    tasks.spawn("old host", [&] {
        server->serve([&](const wire::ControlRequest& request) -> Result<json::Value> {
            asked.push_back(json::to_text(request));
            if (std::holds_alternative<control::StopForUpdate>(request)) {
                // `asked` already holds the current request. The first attempt sends Status and
                // StopForUpdate, which makes 2, and 2 > 2 refuses. The second makes it 4, and the
                // host agrees.
                return json::Value(asked.size() > 2);
            }
            return json::Object{{"version", "1.2.0"}, {"supervised", false}};
        });
        // The host's process ends here, and its socket with it.
        server.reset();
    });

    // A host with work to finish keeps running, and hands over again once it is idle.
    auto call = invocation();
    // A refusal is neither success nor failure: no outcome is returned, nothing is installed and
    // no result is written, so the same call can be made again later.
    EXPECT_EQ(must(apply_host_update(call, "1.3.0", quick)), std::nullopt);
    EXPECT_EQ(installed_version(), "1.2.0");
    EXPECT_FALSE(files::exists(update_result_path(config_.data_home)));

    const auto outcome = must(apply_host_update(call, "1.3.0", quick)).value();
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(outcome.to, "1.3.0");
    EXPECT_EQ(installed_version(), "1.3.0");
    // Both attempts ask for the status first and then name the version to stop for. The count in
    // the handler above relies on exactly these two requests for each attempt.
    EXPECT_THAT(asked, testing::ElementsAre(R"("Status")", R"({"StopForUpdate":"1.3.0"})",
                                            R"("Status")", R"({"StopForUpdate":"1.3.0"})"));
    // The old host's task refers to `server` and `asked` on this stack, so it must have ended
    // before they go.
    tasks.join();
    // The new host heard the outcome, and ended as the fake does then.
    EXPECT_TRUE(test::eventually([&] { return !files::exists(config_.data_home / "control"); }));
}

TEST_F(HostUpdateTest, OffersAPreparedReleaseAndInstallsOnlyThatOne) {
    install_first("1.2.0");
    releases_.publish({.version = "1.3.0"});
    give_home_to_user();
    bridge::HostUpdateWatch watch;
    ASSERT_TRUE(offer_host_update(watch, config_.user_home));
    const auto offered = watch.current();
    ASSERT_TRUE(offered);
    // The current version comes from the program that is running, here the test itself, and not
    // from the 1.2.0 installed in the scratch home.
    EXPECT_EQ(offered->current, distribution::version);
    EXPECT_EQ(offered->phase, wire::UpdatePhase(wire::phase::Ready{"1.3.0"}));

    // Only the release that was prepared can be begun. The refusal leaves the watch as it was,
    // still ready with 1.3.0.
    EXPECT_EQ(test::error_of(begin_host_update(watch, config_.user_home, "1.4.0")),
              "Pelko 1.4.0 is not ready to install.");
    EXPECT_EQ(watch.current()->phase, wire::UpdatePhase(wire::phase::Ready{"1.3.0"}));
    // Asked for, it waits for the work to end, and is then installed.
    ASSERT_TRUE(bridge::change_update(watch, "1.3.0", true));
    EXPECT_EQ(watch.current()->phase, wire::UpdatePhase(wire::phase::Waiting{"1.3.0"}));
    ASSERT_TRUE(begin_host_update(watch, config_.user_home, "1.3.0"));
    EXPECT_EQ(watch.current()->phase, wire::UpdatePhase(wire::phase::Installing{"1.3.0"}));
    // An update under way keeps its phase when the releases are looked at again.
    ASSERT_TRUE(offer_host_update(watch, config_.user_home));
    EXPECT_EQ(watch.current()->phase, wire::UpdatePhase(wire::phase::Installing{"1.3.0"}));
}

TEST_F(HostUpdateTest, InstallsTheVersionThatWaitsOnceNoWorkIsActive) {
    install_first("1.2.0");
    releases_.publish({.version = "1.3.0"});
    give_home_to_user();
    test::TestCore core;
    // One session at work is what keeps the update waiting. Adding "chat" again further down, now
    // idle, lets it go ahead.
    core.add_session("chat", AgentKind::Claude, SessionState::Working);
    bridge::Bridge bridge(core.core(), device::remote_config_for(core.config.data_home));
    ASSERT_TRUE(offer_host_update(bridge.host_update, config_.user_home));
    // Moves the update from ready to waiting, the phase that the installing task acts on. Without
    // it the release would only be on offer.
    ASSERT_TRUE(bridge::change_update(bridge.host_update, "1.3.0", true));

    TaskGroup tasks;
    tasks.spawn("installs", [&] { install_waiting_updates(bridge, config_.user_home, quick); });
    // The task takes its turns on this thread, which must give way while it waits.
    const auto soon = [](auto holds) {
        // Gives up after 1000 turns of 10 ms, about 10 seconds, and then looks once more, so the
        // result is that of the condition and not of the count.
        for (int turn = 0; turn < 1000 && !holds(); ++turn) sleep_for(10ms);
        return holds();
    };
    const auto phase_is = [&](const wire::UpdatePhase& phase) {
        return soon([&] { return bridge.host_update.current()->phase == phase; });
    };
    // Checked before the session turns idle, so that the task is known to have seen the work and
    // held back because of it.
    EXPECT_TRUE(soon([&] { return bridge.host_update.current()->working == 1; }));
    EXPECT_TRUE(phase_is(wire::phase::Waiting{"1.3.0"}));
    core.add_session("chat", AgentKind::Claude, SessionState::Idle);
    EXPECT_TRUE(phase_is(wire::phase::Installing{"1.3.0"}));
    EXPECT_EQ(bridge.host_update.current()->working, 0u);
    // The task refers to the bridge and does not end by itself, so it is stopped while the bridge
    // still exists.
    tasks.stop();
}

TEST_F(HostUpdateTest, RefusesACopyThatTheInstallerDidNotPutInPlace) {
    // Nothing has been installed in this home, so applying, preparing and beginning must each
    // refuse with the same words.
    auto call = invocation();
    EXPECT_EQ(test::error_of(apply_host_update(call, "1.3.0", quick)),
              "This copy is not managed by the Pelko installer.");
    EXPECT_EQ(test::error_of(prepare_host_update(config_.user_home)),
              "This copy is not managed by the Pelko installer.");
    bridge::HostUpdateWatch watch;
    EXPECT_EQ(test::error_of(begin_host_update(watch, config_.user_home, "1.3.0")),
              "This copy is not managed by the Pelko installer.");

    // An update that was asked for fails with the reason, rather than waiting on.
    test::TestCore core;
    bridge::Bridge bridge(core.core(), device::remote_config_for(core.config.data_home));
    // The waiting phase is set by hand, because for such a copy preparing fails and no offer could
    // lead to it.
    bridge.host_update.update([](auto& update) {
        update = wire::HostUpdate{.current = "1.2.0", .phase = wire::phase::Waiting{"1.3.0"}};
    });
    TaskGroup tasks;
    tasks.spawn("installs", [&] { install_waiting_updates(bridge, config_.user_home, quick); });
    // A failure keeps both the version and the reason, and the comparison below covers both.
    const wire::UpdatePhase failed =
        wire::phase::Failed{"1.3.0", "This copy is not managed by the Pelko installer."};
    // Ends at the expected phase or after about 10 seconds; the check after it decides which of
    // the two it was.
    for (int turn = 0; turn < 1000 && bridge.host_update.current()->phase != failed; ++turn) {
        sleep_for(10ms);
    }
    EXPECT_EQ(bridge.host_update.current()->phase, failed);
    tasks.stop();
}

}  // namespace
}  // namespace pelko::host
