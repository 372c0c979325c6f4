#include "core/setup/settings.h"

#include <gmock/gmock.h>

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
    core_set_routine_card(test, "reset", RoutineCardsMode::Auto);
    must(core_set_settings(test, {.setup_done = true}));
    must(core_set_settings(
        test, {.edge_tab = false, .routine_cards = {{"sent", RoutineCardsMode::Always}}}));
    test.stop();

    EXPECT_EQ(test.lock()->store.settings,
              (Settings{.edge_tab = false,
                        .setup_done = true,
                        .routine_cards = {{"kept", RoutineCardsMode::Never}}}));
}

TEST(Settings, TheLoginItemFollowsItsSetting) {
    TestCore test;
    must(core_set_settings(test, {.launch_at_login = true}));
    EXPECT_TRUE(files::is_file(platform::login_item_file(test.config.login_dir)));
    must(core_set_settings(test, {.launch_at_login = false}));
    EXPECT_FALSE(files::is_file(platform::login_item_file(test.config.login_dir)));

    EXPECT_THAT(platform::login_item_text("/my $apps/100%/a\"b\\c"),
                testing::HasSubstr(R"(Exec="/my \\$apps/100%%/a\\"b\\\\c" --login)"));
}

TEST(Settings, ALoginItemThatIsNotThereIsRemovedAlready) {
    TestCore test;
    const auto never_made = test.home / "autostart";
    const auto under_a_file = test.home.write("file", "") / "autostart";
    for (const auto& folder : {never_made, under_a_file}) {
        must(platform::set_login_item(folder, "/opt/pelko", false));
    }
    EXPECT_FALSE(files::exists(never_made));

    const auto item = platform::login_item_file(test.config.login_dir);
    test.home.write(item / "kept", "");
    EXPECT_THAT(error_of(platform::set_login_item(test.config.login_dir, "/opt/pelko", false)),
                testing::StartsWith(fmt::format("could not remove {}: ", item)));
}

TEST(Settings, NothingChangesWhenTheLoginItemCannotBeWritten) {
    TestCore test;
    test.config.login_dir = test.home.write("file", "") / "autostart";
    EXPECT_THAT(error_of(core_set_settings(test, {.launch_at_login = true, .edge_tab = false})),
                testing::StartsWith("could not create "));
    EXPECT_EQ(test.lock()->store.settings, Settings{});

    TestCore other;
    const auto item = platform::login_item_file(other.config.login_dir);
    other.home.make_folder(item);
    EXPECT_EQ(error_of(core_set_settings(other, {.launch_at_login = true})),
              fmt::format("could not write {}: Is a directory", item));
}

}  // namespace
}  // namespace pelko::test
