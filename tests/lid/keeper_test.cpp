/*
 * Drives a Keeper against a fake laptop and a frozen clock, so that hours pass in an instant and
 * every reading is set by the test. A client's renewal while the console is unlocked takes the
 * lease, and the ticks then compare the laptop's conditions with it: locking the screen starts a
 * session, and a failing condition ends it. The tests judge the outcome by the laptop's sleep
 * setting together with the marker file, which have to change as a pair.
 */
#include "lid/keeper/keeper.h"

#include <gmock/gmock.h>

#include "tests/support/results.h"
#include "tests/support/scratch.h"
#include "tests/support/test_clock.h"

namespace pelko::lid {
namespace {

using enum ConsoleState;

struct Laptop : platform::LidPower {
    Conditions conditions{
        .on_power = true, .cool = true, .clamshell_known = true, .console = Unlocked};
    std::optional<bool> sleep_disabled = false;
    // While false, a request changes nothing and succeeds only if the setting already has the
    // wanted value.
    bool obeys = true;
    int sleeps = 0;
    int display_sleeps = 0;

    Conditions read_conditions(uid_t) override { return conditions; }
    std::optional<std::vector<uid_t>> console_users() override { return std::vector<uid_t>{1000}; }
    std::optional<bool> is_sleep_disabled() override { return sleep_disabled; }
    bool set_sleep_disabled(bool disabled) override {
        if (obeys) sleep_disabled = disabled;
        return sleep_disabled == disabled;
    }
    bool sleep_now() override { return ++sleeps; }
    void sleep_display_now() override { ++display_sleeps; }
};

/// A keeper with its laptop, on a clock of its own.
struct Rig {
    // Both clients belong to one user, so a "busy" answer can only come from their differing ids.
    static constexpr Client application{1, 1000};
    static constexpr Client other{2, 1000};

    test::TestClock clock{test::TestClock::Pace::Frozen};
    test::Scratch scratch;
    const Path marker = scratch / "marker";
    Laptop laptop;
    // Optional so that a test can put a new keeper on the same laptop and marker, as after a
    // crash.
    std::optional<Keeper> keeper{std::in_place, laptop, marker};

    // Hours are a JSON value rather than a number, so that a test can send the wrong type.
    std::string_view renew(Client client = application, json::Value hours = 1) {
        return keeper->renew(client, json::Object{{"hours", std::move(hours)}});
    }

    // The renewal has to come first, while the console is still unlocked; the second tick is the
    // one that sees the lock.
    void lock_screen() {
        renew();
        keeper->tick();
        laptop.conditions.console = Locked;
        keeper->tick();
    }

    void close_lid() {
        laptop.conditions.lid_closed = true;
        keeper->tick();
    }

    /// Time passes while the application keeps renewing.
    void pass(std::chrono::seconds time, int hours = 1) {
        // Steps of 10 s stay well inside the 30 s after which an unrenewed lease lapses. A time
        // that is no multiple of ten is rounded up.
        for (; time > 0s; time -= 10s) {
            clock.advance(10s);
            renew(application, hours);
            keeper->tick();
        }
    }

    // An unreadable setting counts as neither awake nor normal.
    bool is_awake() const { return laptop.sleep_disabled == true && files::exists(marker); }
    bool is_normal() const { return laptop.sleep_disabled == false && !files::exists(marker); }
};

TEST(Keeper, EveryFailingConditionEndsASession) {
    const struct {
        const char* what;
        void (*happen)(Rig&);
        // Whether the ending also puts the laptop to sleep, exactly once. The lapsed lease first
        // renews with zero hours, as its 30 s would otherwise pass the hour's limit too.
        bool sleeps_at_once;
    } endings[] = {
        {"unplugged", [](Rig& rig) { rig.laptop.conditions.on_power = false; }, true},
        {"hot", [](Rig& rig) { rig.laptop.conditions.cool = false; }, true},
        {"lid unreadable", [](Rig& rig) { rig.laptop.conditions.clamshell_known = false; }, false},
        {"lid reopened", [](Rig& rig) { rig.laptop.conditions.lid_closed = false; }, false},
        {"unlocked", [](Rig& rig) { rig.laptop.conditions.console = Unlocked; }, false},
        {"another user", [](Rig& rig) { rig.laptop.conditions.console = Unknown; }, true},
        {"hours over", [](Rig& rig) { rig.pass(10s); }, true},
        {"lease lapsed", [](Rig& rig) { rig.renew(Rig::application, 0), rig.clock.advance(30s); },
         true},
        {"disconnected", [](Rig& rig) { rig.keeper->disconnect(Rig::application); }, true},
        {"crashed", [](Rig& rig) { rig.keeper.emplace(rig.laptop, rig.marker); }, true},
    };
    for (const auto& [what, happen, sleeps_at_once] : endings) {
        Rig rig;
        rig.lock_screen();
        rig.close_lid();
        // Ten seconds short of the one hour asked for, so that "hours over" needs just one more
        // step: 3590 + 10 = 3600.
        rig.pass(3590s);
        ASSERT_TRUE(rig.is_awake()) << what;
        EXPECT_EQ(rig.laptop.display_sleeps, 1);

        happen(rig);
        rig.keeper->tick();
        EXPECT_TRUE(rig.is_normal()) << what;
        EXPECT_EQ(rig.laptop.sleeps, sleeps_at_once) << what;
    }
}

TEST(Keeper, ASessionNeedsEveryConditionAndAnOpenLid) {
    for (bool Conditions::*flag : {&Conditions::on_power, &Conditions::cool,
                                   &Conditions::clamshell_known, &Conditions::lid_closed}) {
        Rig rig;
        // Spoils one condition before the lock; for the lid, that means closing it. Mending it
        // after the lock must not start a session late.
        rig.laptop.conditions.*flag ^= true;
        rig.lock_screen();
        rig.laptop.conditions.*flag ^= true;
        rig.keeper->tick();
        EXPECT_TRUE(rig.is_normal());
    }
}

TEST(Keeper, TheLidHasNinetySecondsAndZeroHoursAreNoLimit) {
    Rig rig;
    rig.lock_screen();
    // At 80 s with the lid open the session still runs; the next step reaches 90 s and ends it.
    rig.pass(80s);
    EXPECT_EQ(rig.renew(), "active");
    rig.pass(10s);
    EXPECT_TRUE(rig.is_normal());

    rig.laptop.conditions.console = Unlocked;
    rig.lock_screen();
    rig.close_lid();
    // The first renewal in here replaces the one hour from locking with zero.
    rig.pass(9h, 0);
    EXPECT_TRUE(rig.is_awake());
    EXPECT_TRUE(rig.keeper->wind_down() && rig.is_normal());
}

TEST(Keeper, OneUserAtTheUnlockedConsoleHoldsTheLease) {
    Rig rig;
    EXPECT_EQ(rig.renew(Rig::application, 3), "failed");
    EXPECT_EQ(rig.renew(Rig::application, "4"), "failed");
    EXPECT_EQ(rig.renew({.id = 9, .user = 0}), "unlock");
    rig.laptop.sleep_disabled = std::nullopt;
    EXPECT_EQ(rig.renew(), "conflict");
    EXPECT_TRUE(rig.keeper->is_idle());

    rig.laptop.sleep_disabled = false;
    EXPECT_EQ(rig.renew(), "ready");
    EXPECT_EQ(rig.renew(Rig::other), "busy");
    // The first client's lease has lapsed by now, so the other is no longer "busy" and is judged
    // by the conditions instead.
    rig.clock.advance(30s);
    rig.laptop.conditions.cool = false;
    EXPECT_EQ(rig.renew(Rig::other), "hot");
}

TEST(Keeper, KeepsTryingToRestoreSleep) {
    Rig rig;
    rig.lock_screen();
    // The session has already disabled sleep, so the disconnect cannot undo it, and the keeper
    // must stay at work until a later tick succeeds.
    rig.laptop.obeys = false;
    rig.keeper->disconnect(Rig::application);
    EXPECT_EQ(rig.renew(), "restore");
    EXPECT_FALSE(rig.keeper->is_idle() || rig.keeper->wind_down());

    rig.laptop.obeys = true;
    rig.keeper->tick();
    EXPECT_TRUE(rig.is_normal() && rig.keeper->is_idle());
}

TEST(Keeper, LeavesAForeignMarkerAlone) {
    Rig rig;
    // The link's target does not exist, so the marker counts as absent unless something is written
    // through the link.
    test::must(files::create_link(rig.scratch / "victim", rig.marker));
    rig.keeper.emplace(rig.laptop, rig.marker);
    rig.lock_screen();
    EXPECT_EQ(rig.renew(), "failed");
    EXPECT_TRUE(rig.is_normal() && files::link_status(rig.marker));
}

}  // namespace
}  // namespace pelko::lid
