/*
 * Checks saving settings and the login item that belongs to one of them. `core_set_settings` takes
 * either whole settings or a changed copy together with the copy it began from; in the second form
 * only the fields that differ between the two are applied. That keeps a stale copy from undoing
 * what changed in the meantime, which is tried in sequence and with two threads. The last tests
 * check the login file itself and what is kept when it cannot be written.
 */
#include "core/setup/settings.h"

#include <gmock/gmock.h>

#include <latch>
#include <thread>

#include "base/files.h"
#include "platform/login_item.h"
#include "tests/support/core/test_core.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

using namespace setup;

TEST(Settings, SavingKeepsAFinishedSetUpAndTheRoutinesCardModes) {
    TestCore test;
    core_set_routine_card(test, "kept", RoutineCardsMode::Never);
    core_set_routine_card(test, "reset", RoutineCardsMode::Always);
    // Setting `Auto` removes the routine's entry rather than storing it, so `reset` is absent from
    // the settings expected below.
    core_set_routine_card(test, "reset", RoutineCardsMode::Auto);
    must(core_set_settings(test, {.setup_done = true}));
    // These settings carry `setup_done` as false and a mode for `sent`, and neither may be taken
    // over: a finished setup stays finished, and card modes change only through
    // `core_set_routine_card`.
    must(core_set_settings(
        test, {.edge_tab = false, .routine_cards = {{"sent", RoutineCardsMode::Always}}}));
    test.stop();

    EXPECT_EQ(test.lock()->store.settings,
              (Settings{.edge_tab = false,
                        .setup_done = true,
                        .routine_cards = {{"kept", RoutineCardsMode::Never}}}));
}

/// Runs `first` and `second` on two threads, as near the same moment as they can start.
void at_once(const std::function<void()>& first, const std::function<void()>& second) {
    // Neither thread goes on until both have arrived, so the time needed to start the second
    // thread gives the first no lead.
    std::latch start(2);
    std::thread other([&] {
        start.arrive_and_wait();
        second();
    });
    start.arrive_and_wait();
    first();
    // The thread refers to `start` and `second`, so it must end before this function returns.
    other.join();
}

TEST(Settings, AChangeToACopyTakesWhatItChangedAndNothingThatChangedSince) {
    TestCore test;
    core_set_remote_enabled(test, true);
    const Settings before_leaving = test.lock()->store.settings;
    core_set_remote_enabled(test, false);
    // `later` still has remote access on, as does the copy it is compared with. The only
    // difference is `notifications`, so remote access stays off as switched since.
    Settings later = before_leaving;
    later.notifications = false;
    must(core_set_settings(test, later, before_leaving));
    EXPECT_EQ(test.lock()->store.settings, (Settings{.notifications = false}));

    // Two changes that the window made to one copy.
    const Settings copy = test.lock()->store.settings;
    // All three saves start from the same copy, and each differs from it in one field. The second
    // sends `remote_enabled` as false, but the copy has false as well, so that is no change and
    // the first save's true remains.
    must(core_set_settings(test, {.remote_enabled = true, .notifications = false}, copy));
    must(core_set_settings(test, {.edge_tab = false, .notifications = false}, copy));
    must(core_set_settings(test, {.launch_at_login = true, .notifications = false}, copy));
    EXPECT_EQ(test.lock()->store.settings, (Settings{.launch_at_login = true,
                                                     .edge_tab = false,
                                                     .remote_enabled = true,
                                                     .notifications = false}));
    EXPECT_TRUE(files::is_file(platform::login_item_file(test.config.login_dir)));
}

TEST(Settings, AnOldCopySentAsTheAccountIsLeftNeverTurnsRemoteAccessBackOn) {
    TestCore test;
    // The outcome depends on how the threads interleave, so a single run would prove little.
    // Remote access must end up off in either order.
    constexpr int runs = 1000;
    int turned_back_on = 0;
    for (int run = 0; run < runs; ++run) {
        core_set_remote_enabled(test, true);
        const Settings copy = test.lock()->store.settings;
        Settings changed = copy;
        // Flipping the value makes a real difference in each run, so the save has something to
        // apply while the other thread switches remote access off.
        changed.cross_help = !copy.cross_help;
        // Leaving switches the setting alone.
        at_once([&] { must(core_set_settings(test, changed, copy)); },
                [&] { core_set_remote_enabled(test, false); });
        // Failures are counted instead of checked run by run, so the message gives one total.
        turned_back_on += test.lock()->store.settings.remote_enabled ? 1 : 0;
        EXPECT_EQ(test.lock()->store.settings.cross_help, changed.cross_help);
    }
    EXPECT_EQ(turned_back_on, 0) << "of " << runs << " runs";
}

TEST(Settings, TheLoginItemFollowsItsSetting) {
    TestCore test;
    must(core_set_settings(test, {.launch_at_login = true}));
    EXPECT_TRUE(files::is_file(platform::login_item_file(test.config.login_dir)));
    must(core_set_settings(test, {.launch_at_login = false}));
    EXPECT_FALSE(files::is_file(platform::login_item_file(test.config.login_dir)));

    // Two layers of escaping apply in a desktop entry. Quoting turns `$` into `\$` and a backslash
    // into two; the value's own escaping then doubles each backslash, giving `\\$` and four
    // backslashes. `%` is doubled because a single one would begin a field code.
    EXPECT_THAT(platform::login_item_text("/my $apps/100%/a\"b\\c"),
                testing::HasSubstr(R"(Exec="/my \\$apps/100%%/a\\"b\\\\c" --login)"));
}

TEST(Settings, ALoginItemThatIsNotThereIsRemovedAlready) {
    TestCore test;
    const auto never_made = test.home / "autostart";
    // A path beneath a plain file cannot exist, which is a different error from a missing folder.
    // Both must count as removed already.
    const auto under_a_file = test.home.write("file", "") / "autostart";
    for (const auto& folder : {never_made, under_a_file}) {
        must(platform::set_login_item(folder, "/opt/pelko", false));
    }
    // Removing an item must not create the folder that would have held it.
    EXPECT_FALSE(files::exists(never_made));

    const auto item = platform::login_item_file(test.config.login_dir);
    // Writing `kept` makes the item itself a folder with something in it, which cannot be removed
    // as a file. That failure has to be reported, as something is still there.
    test.home.write(item / "kept", "");
    EXPECT_THAT(error_of(platform::set_login_item(test.config.login_dir, "/opt/pelko", false)),
                testing::StartsWith(fmt::format("could not remove {}: ", item)));
}

TEST(Settings, NothingChangesWhenTheLoginItemCannotBeWritten) {
    TestCore test;
    test.config.login_dir = test.home.write("file", "") / "autostart";
    EXPECT_THAT(error_of(core_set_settings(test, {.launch_at_login = true, .edge_tab = false})),
                testing::StartsWith("could not create "));
    // `edge_tab` could have been saved by itself, but the whole change is dropped when the login
    // item fails, so the settings are still the defaults.
    EXPECT_EQ(test.lock()->store.settings, Settings{});

    TestCore other;
    const auto item = platform::login_item_file(other.config.login_dir);
    // Here the login folder is fine and a folder sits at the item's own path, so the failure comes
    // at the write instead of at creating the folder.
    other.home.make_folder(item);
    EXPECT_EQ(error_of(core_set_settings(other, {.launch_at_login = true})),
              fmt::format("could not write {}: Is a directory", item));
}

}  // namespace
}  // namespace pelko::test
