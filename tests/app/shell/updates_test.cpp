/*
 * Drives update checks and installations with an updater that blocks until the test sends it a
 * result. This lets a test look at the phase in the middle of a check or an installation, then
 * release it and wait for what follows. Messages, questions, restarts and tray refreshes are
 * recorded by a desktop without windows and by callbacks. The timer tests add a clock that the
 * test moves by hand.
 */
#include "app/shell/updates.h"

#include <gmock/gmock.h>

#include <thread>

#include "base/channel.h"
#include "tests/support/desktop/windowless_desktop.h"
#include "tests/support/eventually.h"
#include "tests/support/test_clock.h"

namespace pelko::shell {
namespace {

using namespace update_phase;

/// Answers each check and installation as the test says, when it says.
class ScriptedUpdater : public Updater {
public:
    // `check()` and `install()` wait on these, so the phase stays put until the test sends a
    // result. One result must be sent for each call.
    Channel<Result<std::optional<std::string>>> checks;
    Channel<Result<void>> installs;
    Channel<std::string> installed;
    // Counted on the thread that checks and read by the test, hence atomic.
    std::atomic<int> asked = 0;

    Result<std::optional<std::string>> check() override {
        ++asked;
        return *checks.receive();
    }
    Result<void> install(const std::string& version) override {
        // Sent before the wait, so the test learns the version while the installation is still
        // held.
        installed.send(version);
        return *installs.receive();
    }
    Path installed_program() const override { return "/home/me/.local/share/pelko/app/bin/pelko"; }
};

class UpdatesTest : public testing::Test {
protected:
    explicit UpdatesTest(bool with_updater = true) {
        auto scripted = std::make_unique<ScriptedUpdater>();
        // `updates_` takes over the updater, so a plain pointer is kept to script it. With
        // `with_updater` false nothing is handed over, and the pointer must not be used.
        updater_ = scripted.get();
        updates_.emplace(
            UpdateShell{
                .desktop = desktop_,
                .refresh_tray = [this] { ++refreshes_; },
                .restart = [this](const Path& program) { restarts_.send(program.string()); }},
            with_updater ? std::move(scripted) : nullptr);
    }
    // Ends the work of `updates_` before the desktop and the channels that its callbacks use go
    // away.
    ~UpdatesTest() override { updates_.reset(); }

    // The phase changes on another thread, so it is polled. The version counts in the comparison:
    // `Checking{}` is not `Checking{"1.2.0"}`.
    bool settles_at(const UpdatePhase& phase) {
        return test::eventually([&] { return updates_->phase() == phase; });
    }
    std::string next_message() { return *desktop_.messages.receive(); }

    test::WindowlessDesktop desktop_;
    ScriptedUpdater* updater_ = nullptr;
    std::atomic<int> refreshes_ = 0;
    Channel<std::string> restarts_;
    std::optional<Updates> updates_;
};

TEST(UpdateEntry, ShowsThePhaseInTheTray) {
    EXPECT_EQ(update_entry(Idle{}), (UpdateEntry{"Check for Updates…", true}));
    // A check that runs while a version is already on offer keeps that version, but the entry does
    // not show it.
    EXPECT_EQ(update_entry(Checking{"1.2.0"}), (UpdateEntry{"Checking for Updates…", false}));
    EXPECT_EQ(update_entry(Available{"1.2.0"}), (UpdateEntry{"Update to Pelko 1.2.0…", true}));
    EXPECT_EQ(update_entry(Installing{"1.2.0"}), (UpdateEntry{"Installing Update…", false}));
}

TEST_F(UpdatesTest, AnAutomaticCheckOnlyChangesTheTrayEntry) {
    updates_->check(false);
    EXPECT_TRUE(settles_at(Checking{}));
    // A second check while one runs is dropped.
    updates_->check(true);
    updater_->checks.send(std::optional<std::string>("1.2.0"));
    EXPECT_TRUE(settles_at(Available{"1.2.0"}));
    EXPECT_EQ(updates_->menu_entry()->text, "Update to Pelko 1.2.0…");
    // Shows also that the dropped manual check did not turn the running one into a manual one,
    // which would have asked a question.
    EXPECT_EQ(desktop_.messages.size(), 0u);
    // One refresh for `Checking` and one for `Available`, at least.
    EXPECT_GE(refreshes_, 2);
}

TEST_F(UpdatesTest, AManualCheckAsksAndInstallsOnlyWhatTheUserConfirmed) {
    updates_->check(true);
    updater_->checks.send(std::optional<std::string>("1.2.0"));
    EXPECT_EQ(next_message(),
              "Install Pelko 1.2.0?: Restarting stops agents started in Pelko. Pending answers are "
              "sent, and unanswered prompts return to their agents. [Install and Restart] [Later]");
    // The check is not over while the question is open; the answer decides the next phase.
    EXPECT_EQ(updates_->phase(), UpdatePhase(Checking{}));
    (*desktop_.questions.receive())(false);
    EXPECT_TRUE(settles_at(Available{"1.2.0"}));
    // Saying `Later` keeps the offer in the tray without installing anything.
    EXPECT_EQ(updater_->installed.size(), 0u);

    // Choosing the offered version from the tray checks again, and this time installs it.
    updates_->menu_entry()->action();
    updater_->checks.send(std::optional<std::string>("1.2.0"));
    next_message();
    (*desktop_.questions.receive())(true);
    EXPECT_EQ(*updater_->installed.receive(), "1.2.0");
    // The phase is set before `install()` is called, so it can be read as soon as the version has
    // arrived.
    EXPECT_EQ(updates_->phase(), UpdatePhase(Installing{"1.2.0"}));
    updater_->installs.send(Result<void>{});
    EXPECT_EQ(*restarts_.receive(), "/home/me/.local/share/pelko/app/bin/pelko");
    // A finished installation does not go back to `Idle`: the program is about to be replaced by
    // the restarted one.
    EXPECT_TRUE(settles_at(Installing{"1.2.0"}));
    EXPECT_EQ(updates_->menu_entry()->action, nullptr);
}

TEST_F(UpdatesTest, AManualCheckSaysWhatItFoundOrWhyItFailed) {
    // Puts version 1.2.0 on offer first, to show that later failures do not lose it.
    updates_->check(false);
    updater_->checks.send(std::optional<std::string>("1.2.0"));
    ASSERT_TRUE(settles_at(Available{"1.2.0"}));

    updates_->check(true);
    updater_->checks.send(fail("offline"));
    // The user sees a fixed text; the updater's own reason, `offline`, is not shown.
    EXPECT_EQ(next_message(), "Couldn’t check for updates: Please try again later.");
    EXPECT_TRUE(settles_at(Available{"1.2.0"}));

    updates_->check(true);
    updater_->checks.send(std::optional<std::string>("1.2.0"));
    next_message();
    (*desktop_.questions.receive())(true);
    updater_->installs.send(fail("The download does not have Pelko's release signature."));
    EXPECT_EQ(next_message(), "Couldn’t install the update: Please try again later.");
    // A failed installation returns to the offer, so the user can try again, and no restart is
    // asked for.
    EXPECT_TRUE(settles_at(Available{"1.2.0"}));
    EXPECT_EQ(restarts_.size(), 0u);

    updates_->check(true);
    // An empty optional means that there is nothing newer. This, unlike a failure, withdraws the
    // earlier offer.
    updater_->checks.send(std::optional<std::string>());
    EXPECT_EQ(next_message(), "Pelko: You’re using the latest version of Pelko.");
    EXPECT_TRUE(settles_at(Idle{}));
}

TEST_F(UpdatesTest, AnAutomaticFailureIsSilent) {
    updates_->check(false);
    updater_->checks.send(fail("offline"));
    // Nothing was on offer before, so the failure leads back to `Idle`.
    EXPECT_TRUE(settles_at(Idle{}));
    EXPECT_EQ(desktop_.messages.size(), 0u);
}

class UpdateTimer : public UpdatesTest {
protected:
    /// Lets the timer's wait fall due, and tells whether that began a check.
    bool checks_after(Duration duration) {
        const int before = updater_->asked;
        // Gives the timer's task real time to begin its wait; a clock moved earlier would not
        // count towards that wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock_.advance(duration);
        // The count is read once more in case the check began just after the last poll.
        const bool checked =
            test::eventually([&] { return updater_->asked > before; }) || updater_->asked > before;
        // The check blocks until it is answered. Finding nothing brings the phase back to `Idle`,
        // ready for the next step of the test.
        if (checked) updater_->checks.send(std::optional<std::string>());
        EXPECT_TRUE(settles_at(Idle{}));
        return checked;
    }
    /// The timer does not check within a moment of real time.
    bool stays_quiet(Duration duration) {
        const int before = updater_->asked;
        // The timer's task has begun its wait before time moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clock_.advance(duration);
        // Leaves a wrongly started check time to show itself in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return updater_->asked == before;
    }

    test::TestClock clock_{test::TestClock::Pace::Frozen};
};

TEST_F(UpdateTimer, ChecksSoonAfterStartAndThenOnceADayByTheWallClock) {
    updates_->start_timer();
    // 44 seconds pass without a check and one more brings it, so the first check is due 45 seconds
    // after the start.
    EXPECT_TRUE(stays_quiet(44s));
    EXPECT_TRUE(checks_after(1s));
    // The timer may wake within these 15 minutes, but a day has not gone by since the last check.
    EXPECT_TRUE(stays_quiet(900s));
    // A day of wall-clock time, as after a long sleep: the next wake-up checks.
    clock_.set_wall(wall_now() + 24h);
    EXPECT_TRUE(checks_after(900s));
    // A clock set back before the last check counts as a day gone by.
    clock_.set_wall(wall_now() - 1h);
    EXPECT_TRUE(checks_after(900s));
}

class WithoutUpdater : public UpdatesTest {
protected:
    // Hands `Updates` a null updater.
    WithoutUpdater() : UpdatesTest(false) {}
};

// A copy that the package manager or a build put in place is updated there: the tray offers
// nothing that cannot work.
TEST_F(WithoutUpdater, OffersNoEntryAndChecksNothing) {
    EXPECT_FALSE(updates_->menu_entry().has_value());
    updates_->start_timer();
    updates_->check(true);
    updates_->check(false);
    // Nothing needs to be awaited: both calls return without starting a check, so the phase never
    // left `Idle`.
    EXPECT_EQ(updates_->phase(), UpdatePhase(Idle{}));
    EXPECT_EQ(refreshes_, 0);
    EXPECT_EQ(desktop_.messages.size(), 0u);
}

}  // namespace
}  // namespace pelko::shell
