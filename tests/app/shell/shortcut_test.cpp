/*
 * Checks how the shortcut setting becomes a registered shortcut and what shortcut_status then
 * tells the pages. Each test sets the fake desktop's services first and then saves the setting
 * through finish_set_up, which registers the keys again under those conditions. The status is JSON
 * text: null when there is nothing to say, otherwise one quoted sentence. Where several things
 * could be said, a registration error comes first, then the desktop's refusal, then another
 * binding of the same keys, and last what the route itself has to tell.
 */
#include "app/shell/input_switching.h"
#include "tests/app/shell/application_fixture.h"

namespace pelko::shell {
namespace {

using ShortcutTest = ApplicationTest;

TEST_F(ShortcutTest, AFailedChangeLeavesNoShortcutAndSaysWhy) {
    // The fake desktop refuses a shortcut with this key, as if another application held it.
    desktop.services.key_of_another_application = "KeyP";
    start();
    const auto status_with = [&](const char* shortcut) {
        finish_set_up({{"shortcut", shortcut}});
        return call("shortcut_status");
    };

    // Spaces around the setting are dropped, and null means that the registration went through.
    EXPECT_EQ(status_with(" Shift+Super+F5 "), "null");
    EXPECT_EQ(desktop.services.shortcut,
              (platform::Shortcut{.shift = true, .super = true, .key = "F5"}));
    EXPECT_THAT(status_with("Control+KeyP"), testing::HasSubstr("Another app is using"));
    // The F5 shortcut from before is gone as well: a failed change does not fall back to the
    // earlier keys.
    EXPECT_FALSE(desktop.services.shortcut);
    // Where GNOME's settings keep the keys, a refusal is theirs not keeping our entry.
    desktop.services.shortcut_route = platform::ShortcutRoute::DesktopSettings;
    EXPECT_THAT(status_with("Control+Alt+KeyP"),
                testing::HasSubstr("GNOME’s keyboard settings did not keep this shortcut"));
    desktop.services.shortcut_route = platform::ShortcutRoute::Grab;
    // In turn: no key, an unknown modifier, a function key beyond the range, and two keys. The
    // sentence repeats the setting as it was given.
    for (const char* bad : {"Control+", "Hyper+KeyA", "Control+F25", "KeyA+KeyB"}) {
        EXPECT_EQ(status_with(bad),
                  fmt::format(R"("{} is not a shortcut Pelko can use. Pick another one.")", bad));
    }
    // A blank setting means no shortcut, which is no error.
    EXPECT_EQ(status_with("  "), "null");
}

TEST_F(ShortcutTest, WhereTheDesktopBindsTheKeysTheStatusSaysHowAfterAnyError) {
    using platform::ShortcutRoute;
    struct Case {
        ShortcutRoute route;
        // No value means that the desktop has not answered yet, while an empty text means that it
        // answered and gave no keys. The two lead to different sentences.
        std::optional<std::string> bound;
        bool ended;
        std::string says;
        bool refused = false;
    };
    const Case cases[] = {
        {ShortcutRoute::Portal, std::nullopt, false,
         "Your desktop has not bound this shortcut yet."},
        {ShortcutRoute::Portal, "", false, "Your desktop gave this shortcut no keys"},
        {ShortcutRoute::Portal, "Ctrl+Shift+P", false,
         "holds this shortcut for Pelko as Ctrl+Shift+P,"},
        {ShortcutRoute::Portal, std::nullopt, true,
         "Your desktop has let go of this shortcut, so it does nothing now."},
        {ShortcutRoute::Portal, std::nullopt, false,
         "Your desktop turned this shortcut down, so it does nothing in Pelko. Change it here to "
         "ask again, or bind keys in the desktop’s own settings to this command: ",
         true},
        {ShortcutRoute::DesktopSettings, std::nullopt, false, "in GNOME’s keyboard settings"},
        {ShortcutRoute::Command, std::nullopt, false, "Bind them in the desktop’s own settings"},
    };
    start();
    // The conditions have to be in place before the setting is saved, since saving is what
    // registers the keys.
    for (const auto& [route, bound, ended, says, refused] : cases) {
        desktop.services.shortcut_route = route;
        desktop.services.bound = bound;
        desktop.services.ended = ended;
        desktop.services.refused = refused;
        finish_set_up({{"shortcut", "Control+Alt+Space"}});
        EXPECT_THAT(call("shortcut_status"), testing::HasSubstr(says));
        // The error wins over whatever the row says, even over a refusal. It also makes the valid
        // shortcut of the next round a real change of the setting.
        finish_set_up({{"shortcut", "Hyper+KeyA"}});
        EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("is not a shortcut Pelko can use"));
    }
}

TEST_F(ShortcutTest, TheDesktopsOwnBindingOfTheKeysIsToldWhicheverWayTheyReachUs) {
    using platform::BindingDesktop;
    using platform::DesktopBinding;
    // The flag that is true in two of these marks a binding that switches keyboards. Such a
    // binding is told in preference to an earlier one in the list: of workspace and sources, the
    // status names sources. The path given for sway ends up in its sentence as the place to edit.
    const DesktopBinding workspace{BindingDesktop::Gnome, "Switch to workspace 1"};
    const DesktopBinding sources{BindingDesktop::Gnome, "Switch input source", true};
    const DesktopBinding switcher{BindingDesktop::Kde, "Switch to Next Keyboard Layout", true};
    const DesktopBinding sway{BindingDesktop::Sway, "exec foot", false,
                              "/home/u/.config/sway/config"};
    const struct {
        std::vector<DesktopBinding> bindings;
        const char* says;
    } cases[] = {
        {{workspace},
         "GNOME also uses this shortcut for “Switch to workspace 1”. Pick another one here, or "
         "turn that off in GNOME’s Settings > Keyboard > Keyboard Shortcuts."},
        {{workspace, sources},
         "GNOME also uses this shortcut to switch keyboards. Pick another one here, or turn that "
         "off in GNOME’s Settings > Keyboard > Keyboard Shortcuts > Typing."},
        {{workspace, switcher},
         "KDE Plasma also uses this shortcut to switch keyboards. Pick another one here, or turn "
         "that off in Plasma’s settings, under Shortcuts."},
        {{sway},
         "sway also uses this shortcut for “exec foot”. Pick another one here, or remove that "
         "bindsym line from /home/u/.config/sway/config."},
    };
    start();
    // The route does not change the sentence, so each row is expected word for word on all three.
    for (const auto route : {platform::ShortcutRoute::Grab, platform::ShortcutRoute::Portal,
                             platform::ShortcutRoute::Command}) {
        desktop.services.shortcut_route = route;
        for (const auto& [bindings, says] : cases) {
            desktop.services.bindings = bindings;
            finish_set_up({{"shortcut", "Control+Alt+Space"}});
            EXPECT_EQ(call("shortcut_status"), json::to_text(json::Value(says)));
        }
    }
    // A desktop that turned the keys down holds none for us: that comes first, as the first run's
    // card tells it.
    desktop.services.shortcut_route = platform::ShortcutRoute::Portal;
    // The sway binding from the last round is still set, so this shows the refusal winning over
    // it.
    desktop.services.refused = true;
    finish_set_up({{"shortcut", "Control+Alt+Space"}});
    EXPECT_THAT(call("shortcut_status"),
                testing::HasSubstr("Your desktop turned this shortcut down"));
    desktop.services.refused = false;
    desktop.services.shortcut_route = platform::ShortcutRoute::Command;
    // A registration error says more.
    finish_set_up({{"shortcut", "Hyper+Space"}});
    EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("is not a shortcut Pelko can use"));
    // With no binding and no error left, the route's own advice is what remains.
    desktop.services.bindings.clear();
    finish_set_up({{"shortcut", "Control+Alt+Space"}});
    EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("This desktop lets no app take"));
}

TEST_F(ShortcutTest, ARouteThatTheDesktopChoosesLateTakesTheShortcutAgainAndTellsThePages) {
    using platform::ShortcutRoute;
    desktop.services.shortcut_route = ShortcutRoute::Portal;
    start();
    finish_set_up({{"shortcut", "Control+Alt+Space"}});
    // The shortcut is read inside post, in step with the desktop's own work, and copied out as a
    // plain bool.
    const auto taken = [&] {
        bool held = false;
        desktop.post([&] { held = desktop.services.shortcut.has_value(); });
        return held;
    };
    ASSERT_TRUE(eventually(taken));
    // Listening starts before the change, so that neither message can be missed.
    const auto messages = window().listen();

    // The portal has said that it offers no shortcuts, and GNOME's settings know nothing of ours.
    desktop.post([&] {
        // Emptied, so that finding a shortcut again proves that the new route registered it.
        desktop.services.shortcut.reset();
        desktop.services.shortcut_route = ShortcutRoute::DesktopSettings;
        desktop.events->on_shortcut_route_chosen();
    });
    EXPECT_TRUE(eventually(taken));
    // The new route first, so that a page which asks again on the event shows it.
    std::vector<std::string> told;
    // The list outlives a single poll, so the two messages may arrive in different rounds. Others
    // are skipped, and a third of these kinds in the same round would make the count miss 2.
    EXPECT_TRUE(eventually([&] {
        while (auto message = messages.try_receive()) {
            const bool tells = message->starts_with(R"({"capabilities")") ||
                               message->find("shortcut_changed") != std::string::npos;
            if (tells) told.push_back(*message);
        }
        return told.size() == 2;
    }));
    // Stops the test here if a message is missing, before the list is indexed.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_THAT(told[0], testing::HasSubstr(R"("shortcutRoute":"desktopSettings")"));
    EXPECT_EQ(told[1], R"({"event":"shortcut_changed","payload":null})");
    EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("in GNOME’s keyboard settings"));
}

TEST_F(ShortcutTest, KeysThatTheDesktopBindsLateAreToldToThePages) {
    desktop.services.shortcut_route = platform::ShortcutRoute::Portal;
    start();
    finish_set_up({{"shortcut", "Control+Alt+Space"}});
    EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("has not bound this shortcut yet"));
    const auto messages = window().listen();

    desktop.post([&] {
        desktop.services.bound = "Ctrl+Shift+P";
        desktop.events->on_shortcut_binding_changed();
    });
    // A poll takes one message, so unrelated ones are used up until the event comes. With nothing
    // waiting, the empty optional compares unequal and the polling goes on.
    EXPECT_TRUE(eventually([&] {
        const auto message = messages.try_receive();
        return message == R"({"event":"shortcut_changed","payload":null})";
    }));
    EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("as Ctrl+Shift+P,"));
}

}  // namespace
}  // namespace pelko::shell
