/*
 * Drives the whole application through its commands and window events and checks what a user would
 * meet: which window shows and when, what a plain desktop can offer, what the closing card of the
 * set-up says, and which calls a page may make. The desktop's abilities have to be set before
 * start where they shape the start. Effects that come after a reply are awaited with eventually,
 * while the others are checked at once. The last two tests speak the page's own message format,
 * including the secret taken from the start script.
 */
#include "app/commands/unreadable_calls.h"
#include "base/json/lone_surrogates.h"
#include "tests/app/shell/application_fixture.h"

#include "base/text.h"
#include "core/setup/settings.h"
#include "remote/bridge/bridge.h"

namespace pelko::shell {
namespace {

TEST_F(ApplicationTest, TheNewestRouteWaitsForThePage) {
    start();
    // Both routes are asked for before the page is ready. The window stays hidden until then, and
    // the first route must not be sent at all.
    call("open_main", {{"route", "/usage"}});
    call("open_main", {{"route", "/settings"}});
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(desktop.presence, platform::Presence::Accessory);

    call("window_ready");
    EXPECT_TRUE(window().visible);
    EXPECT_EQ(desktop.presence, platform::Presence::Regular);
    EXPECT_THAT(events_named("navigate"), ElementsAre(R"(navigate "/settings")"));
}

TEST_F(ApplicationTest, OnlyAWindowCanReportItsPageReady) {
    start();
    // The label of the calling window decides, and an unknown one must not show the main window as
    // a side effect. Without a label, call speaks for “main”.
    EXPECT_EQ(call("window_ready", {}, "other"), R"(There is no window "other".)");
    EXPECT_FALSE(window().visible);
    EXPECT_EQ(call("window_ready"), "null");
    EXPECT_TRUE(window().visible);
}

TEST_F(ApplicationTest, TheTrayMenuOffersNoUpdatesWhereThisCopyCannotUpdateItself) {
    start();
    std::vector<std::string> texts;
    ASSERT_TRUE(eventually([&] {
        // The event loop's turn, so that the menu is not read while it is being built.
        desktop.post([&] {
            for (const auto& entry : desktop.services.tray_item.menu) texts.push_back(entry.text);
        });
        return !texts.empty();
    }));
    // Compares the full menu in order, so an entry for updates in whatever place would fail it.
    EXPECT_THAT(texts, ElementsAre("Nothing needs you", "", "Open the deck", "Routines", "Settings",
                                   "", "Quit Pelko"));
}

TEST_F(ApplicationTest, AStartAtLoginShowsTheWindowUntilSetUpIsDone) {
    start(true);
    // Although this is a start at login, the window shows, as the set-up still needs the user.
    call("window_ready");
    EXPECT_TRUE(window().visible);

    finish_set_up();
    // With a tray, closing hides the window and the application goes on. The hiding comes after
    // the event returns, hence the wait.
    window().events.on_close_request();
    ASSERT_TRUE(eventually([&] { return !window().visible; }));
    // The same report that showed the window above leaves it hidden now that the set-up is done.
    call("window_ready");
    EXPECT_FALSE(window().visible);
}

TEST_F(ApplicationTest, ShowingOverridesAHidingThatIsUnderWay) {
    start();
    MainWindow& main = application->main_window();
    main.show();
    TaskGroup tasks;
    // Asking for both in one task leaves the hiding no turn in between, so it is still pending
    // when show runs.
    tasks
        .spawn("both in one turn",
               [&] {
                   main.schedule_hide();
                   main.show();
               })
        .join();
    // An empty task queued behind the hiding: once it is joined, the hiding has had its turn, and
    // a window still visible was not merely checked too early.
    tasks.spawn("after the hiding", [] {}).join();
    EXPECT_TRUE(window().visible);

    window().fullscreen = true;
    main.schedule_hide();
    // Waits for the presence and then reads the window without waiting, so the presence has to
    // change after the window is hidden and out of full screen.
    EXPECT_TRUE(eventually([&] { return desktop.presence == platform::Presence::Accessory; }));
    EXPECT_FALSE(window().visible || window().fullscreen);
}

TEST_F(ApplicationTest, ABareDesktopOffersOnlyWhatWorksAndItsWindowStillQuits) {
    // Has to be set before start, because the features are written into the window's start script
    // there.
    desktop.bare = true;
    start();
    const std::string& script = window().options.start_script;
    for (const char* missing : {"edgeTab", "shortcut", "notifications", "tray"}) {
        EXPECT_THAT(script, testing::HasSubstr(fmt::format(R"("{}":false)", missing)));
    }
    EXPECT_EQ(desktop.windows.size(), 1u);

    // Asks for a shortcut and notifications although the desktop has neither: the settings are
    // taken, and the missing shortcut is not reported as an error.
    finish_set_up({{"shortcut", "Control+Alt+Space"}, {"notifications", true}});
    EXPECT_EQ(call("shortcut_status"), "null");
    EXPECT_EQ(call("first_notification"), "This desktop has no notification service.");
    call("toggle_popout");
    EXPECT_EQ(call("popout_is_open"), "false");

    call("window_ready");
    EXPECT_TRUE(window().visible);
    // Without a tray a hidden window could not be reached again, so closing it quits, where the
    // same event hides it on a desktop with a tray.
    window().events.on_close_request();
    EXPECT_TRUE(desktop.has_quit);
}

/// The set-up card that says where Pelko stays while its window is closed.
class WherePelkoStays : public ApplicationTest {
protected:
    // Begins the set-up, which puts the card in the deck, and gives its text. The fallback “no
    // card” makes a failed expectation tell an absent card from one with other words.
    std::string close_card_body() {
        call("begin_setup", {{"destination", "mac"}});
        // Taken after the command has answered and held until the return, so the deck cannot
        // change while it is searched.
        const auto state = application->core().lock();
        for (const Card& card : state->store.deck) {
            if (card.id == "setup-close") return card.body.value_or("");
        }
        return "no card";
    }
};

TEST_F(WherePelkoStays, InTheTray) {
    start();
    EXPECT_THAT(close_card_body(), testing::StartsWith("It lives in the tray."));
}

TEST_F(WherePelkoStays, InItsWindowWithoutATray) {
    desktop.bare = true;
    start();
    EXPECT_THAT(close_card_body(), testing::StartsWith("It lives in its window."));
}

TEST_F(WherePelkoStays, WithTheShortcutThatTheDesktopGivesItsWay) {
    // Until the portal has answered, which on a desktop without its shortcuts ends in a command
    // that the user binds.
    desktop.services.shortcut_route = platform::ShortcutRoute::Portal;
    start();
    EXPECT_THAT(close_card_body(), testing::HasSubstr("once your desktop allows it"));

    // The new route is set before the event is raised, since the application looks it up when told
    // that a choice was made.
    desktop.services.shortcut_route = platform::ShortcutRoute::Command;
    desktop.events->on_shortcut_route_chosen();
    ASSERT_TRUE(eventually([&] {
        // Copies the deck, so the lock is let go at the end of this statement and the application
        // can change the card between two tries.
        const auto deck = application->core().lock()->store.deck;
        return std::ranges::any_of(deck, [](const Card& card) {
            return card.body.value_or("").contains("does nothing until you bind it");
        });
    }));
}

TEST_F(WherePelkoStays, WithAShortcutThatTheDesktopRefusedAsDoingNothingUntilChanged) {
    // On X11 another application's grab of the same keys makes ours fail.
    desktop.services.key_of_another_application = "Space";
    start();
    // Tries again until the card has the text, as the card is rewritten some time after the cause.
    // It looks at this card alone, so the same words on another do not count.
    const auto says = [&](std::string_view text) {
        return eventually([&] {
            const auto deck = application->core().lock()->store.deck;
            return std::ranges::any_of(deck, [&](const Card& card) {
                return card.id == "setup-close" && card.body.value_or("").contains(text);
            });
        });
    };
    // Called for its effect, the making of the card; the text is awaited below because the refusal
    // may reach it later.
    close_card_body();
    EXPECT_TRUE(says("Pelko could not take `Ctrl+Alt+Space`, so it does nothing yet"));
    EXPECT_THAT(call("shortcut_status"), testing::HasSubstr("Another app is using"));

    // Once that application lets go of them, Settings asking why takes them.
    desktop.services.key_of_another_application.clear();
    // Asking for the status also tries the keys again: “null” means that they were taken, and the
    // card must follow without a new set-up.
    EXPECT_EQ(call("shortcut_status"), "null");
    EXPECT_TRUE(says("`Ctrl+Alt+Space` opens the top card from anywhere."));
    // Blocks the old keys once more, so the next text can come from the new ones alone.
    desktop.services.key_of_another_application = "Space";

    // Other keys that are free make it say what they do, as the card is still to be answered.
    const json::Object settings{
        {"shortcut", "Control+Alt+KeyJ"}, {"launchAtLogin", false}, {"edgeTab", true}};
    // The setting names the key as “Control+Alt+KeyJ”, while the card must show it as
    // `Ctrl+Alt+J`.
    call("set_settings", {{"settings", settings}});
    EXPECT_TRUE(says("`Ctrl+Alt+J` opens the top card from anywhere."));
}

TEST_F(WherePelkoStays, WithoutTheShortcutOnADesktopWithoutOne) {
    desktop.bare = true;
    start();
    // The end of the text is checked too, so that leaving out the shortcut does not leave half a
    // sentence behind.
    EXPECT_THAT(close_card_body(), testing::AllOf(testing::EndsWith("needs you."),
                                                  testing::Not(testing::HasSubstr("Ctrl"))));
}

TEST_F(ApplicationTest, APhoneDestinationOffersPairingWhileAPhoneIsPaired) {
    start();
    // Writes the status directly, so the test has a connected account with a paired phone without
    // a relay.
    application->bridge().account.status.update([](wire::RemoteStatus& status) {
        status.enabled = true;
        status.state = wire::RemoteState::Connected;
        status.devices.push_back({.device_id = "phone", .kind = wire::DeviceKind::Phone});
    });
    call("begin_setup", {{"destination", "phone"}});
    std::vector<std::string> ids;
    const auto deck = application->core().lock()->store.deck;
    for (const Card& card : deck) ids.push_back(card.id);
    EXPECT_THAT(ids, testing::Contains("setup-phone"));
}

TEST_F(ApplicationTest, RemoteAccessIsNotSwitchedOnWithoutARelay) {
    start();
    // The rest has meaning only without a relay, so the test stops here if the surroundings supply
    // one.
    ASSERT_EQ(application->bridge().account.config.relay_url, "");
    const auto stored = [&] { return application->core().lock()->store.settings; };
    // Sends remote access together with a second setting, by which the test can tell a refusal of
    // the whole change from one that saved a part.
    const auto change = [&](bool remote, bool notifications) {
        json::Object settings{{"remoteEnabled", remote},
                              {"notifications", notifications},
                              {"launchAtLogin", false},
                              {"edgeTab", true},
                              {"setupDone", true}};
        return call("set_settings", {{"settings", std::move(settings)}});
    };
    const bool notifications = stored().notifications;
    EXPECT_EQ(change(true, !notifications),
              "No relay is set. Set PELKO_RELAY_URL to a relay's address to use remote access.");
    EXPECT_EQ(stored().remote_enabled, false);
    // The notifications were sent flipped and must be as before: the refused switch takes the
    // whole change with it.
    EXPECT_EQ(stored().notifications, notifications);
    EXPECT_EQ(application->bridge().account.status.snapshot().state, wire::RemoteState::Off);

    // On from before the relay went, it keeps its word, and can be switched off.
    setup::core_set_remote_enabled(application->core(), true);
    // The reply is the state that the change leaves.
    EXPECT_THAT(change(true, !notifications), testing::HasSubstr(R"("remoteEnabled":true)"));
    // Remote access was already on this time, so the same request is no switching on, and the
    // other setting is saved.
    EXPECT_EQ(stored().notifications, !notifications);
    EXPECT_THAT(change(false, notifications), testing::HasSubstr(R"("remoteEnabled":false)"));
    EXPECT_EQ(stored().remote_enabled, false);
}

TEST_F(ApplicationTest, OnlyTheMainWindowMayAskForAFolder) {
    start();
    // An answer of “null” instead of the refusal shows that the main window may ask. The same
    // arguments from the popout are turned away by the window's label.
    EXPECT_EQ(call("pick_folder", {{"title", "Choose"}}), "null");
    EXPECT_EQ(call("pick_folder", {{"title", "Choose"}}, "popout"),
              "Command pick_folder not allowed by ACL");
    EXPECT_EQ(call("start_dragging", {}, "other"), "Command start_dragging not allowed by ACL");
    EXPECT_EQ(call("refresh_pointer", {}, "other"), "Command refresh_pointer not allowed by ACL");
}

TEST_F(ApplicationTest, BytesCrossBothWaysButOnlyWithThePagesSecret) {
    start();
    // Reversing makes the answer differ from what was sent, so bytes merely handed back would not
    // pass.
    application->commands().add("reverse", [](const commands::Call& call) {
        return commands::Bytes{{call.body->rbegin(), call.body->rend()}};
    });
    const auto& script = window().options.start_script;
    // Takes the 32 characters after the last mention of the secret in the start script, the same
    // place from which the page knows it.
    const std::string secret(text::split_last(script, R"("secret":")")->after.substr(0, 32));
    const std::string address = fmt::format("{}/{}/7", page_origin, secret);
    const auto messages = window().listen();

    // Sent without the secret, so it must get no reply: the first one read below has to be for
    // call 7, not 6.
    window().events.on_message(R"({"id":6,"command":"app_version"})");
    // The body goes ahead of its call, and the 7 at the end of the address ties the two together.
    // The explicit length 2 is needed because the text begins with a zero byte, at which it would
    // otherwise end.
    must(window().events.on_request({.address = address, .body = std::string("\0\xff", 2)}));
    window().events.on_message(secret + R"({"id":7,"command":"reverse"})");

    std::string reply;
    while (!reply.starts_with(R"({"id")")) reply = *messages.receive();
    // The message says only that there are bytes; they are fetched by a request without a body to
    // the same address.
    EXPECT_EQ(reply, R"({"id":7,"bytes":true})");
    EXPECT_EQ(must(window().events.on_request({.address = address})).body,
              std::string("\xff\0", 2));
    // The bytes are handed out once, so a second fetch finds nothing.
    EXPECT_FALSE(window().events.on_request({.address = address}));
}

// A call that only an escaped lone surrogate makes unreadable, as JavaScript writes one that a note
// holds, is refused under its own id, so that the page can tell the one who sent it. A pair that
// makes one character, and an escaped backslash before the letters, are no such fault.
TEST_F(ApplicationTest, ACallThatALoneSurrogateSpoilsIsRefusedUnderItsId) {
    start();
    application->commands().add("note", [](const commands::Call& call) {
        return std::string(call.arguments["note"].string_or());
    });
    const auto& script = window().options.start_script;
    const std::string secret(text::split_last(script, R"("secret":")")->after.substr(0, 32));
    const auto messages = window().listen();
    // Skips messages that are no replies, such as events, and returns the first reply. Calls are
    // sent one at a time, so it belongs to the call just made.
    const auto reply_to = [&](std::string_view call) {
        window().events.on_message(secret + std::string(call));
        std::string reply;
        while (!reply.starts_with(R"({"id")")) reply = *messages.receive();
        return reply;
    };
    const std::string refused = json::quoted(json::lone_surrogate_refusal);
    // Doubled braces stand for single ones in the format: 6 and a note “x” give {"id":6,"ok":"x"}.
    const auto answered = [](int id, std::string_view note) {
        return fmt::format(R"({{"id":{},"ok":{}}})", id, json::quoted(note));
    };
    // The raw strings keep the backslashes for the JSON reader. In the second case both halves are
    // there but in the wrong order, so they form no pair and the call is refused; in the last one
    // the note is a backslash and five plain characters.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"id":3,"command":"note","args":{"note":"Only \ud800 here"}})",
         R"({"id":3,"error":)" + refused + "}"},
        {R"({"id":4,"command":"note","args":{"note":"\udc00\ud800"}})",
         R"({"id":4,"error":)" + refused + "}"},
        {R"({"id":5,"command":"note","args":{"note":"A \ud83d\ude00"}})",
         answered(5, "A \U0001F600")},
        {R"({"id":6,"command":"note","args":{"note":"\\ud800"}})", answered(6, "\\ud800")},
    };
    for (const auto& [call, reply] : cases) EXPECT_EQ(reply_to(call), reply) << call;
}

}  // namespace
}  // namespace pelko::shell
