/*
 * Covers how the shell calls for attention: the tray's title and icon, and the notification for a
 * card. The tray tests pass a hand-built state to plain functions. The notification tests start an
 * application, put cards into its deck and read what was shown from a channel that stands in for
 * the desktop's notifications. Turning to the application is then checked by which card has moved
 * to the front of that deck.
 */
#include "core/sessions/state.h"
#include "core/store/cards.h"
#include "tests/app/shell/application_fixture.h"

namespace pelko::shell {
namespace {

TEST(Tray, CountsWhatIsTheUsersOwn) {
    AppState state;
    EXPECT_EQ(tray_title(state), (TrayTitle{{"Nothing needs you"}, false}));
    // Gives 1: the card that Codex started and the skipped one don't count.
    state.deck = {Card{}, Card{.started_by = AgentKind::Codex}};
    state.skipped = {Card{}};
    EXPECT_EQ(tray_title(state), (TrayTitle{{"1 needs you"}, true}));

    // The deck now has two cards that no agent started, hence 2. Of the two working sessions one
    // was started by Claude and the third session is idle, hence 1 working.
    state.deck.emplace_back();
    state.sessions.resize(3);
    state.sessions[0].state = state.sessions[1].state = SessionState::Working;
    state.sessions[1].started_by = AgentKind::Claude;
    state.sessions[2].state = SessionState::Idle;
    EXPECT_EQ(tray_title(state), (TrayTitle{{"2 need you", "1 working"}, true}));
}

TEST(Tray, TheRingOpensAroundADot) {
    const auto closed = draw_tray_icon(false).alpha;
    const auto open = draw_tray_icon(true).alpha;
    // The alpha values lie in rows of 36, so this is row 18, columns 3 to 9; the end pointer at
    // column 10 is excluded.
    EXPECT_THAT(std::vector(&open[18 * 36 + 3], &open[18 * 36 + 10]),
                ElementsAre(0, 63, 255, 255, 255, 191, 0));
    EXPECT_EQ(closed[8 * 36 + 28], 0);
    EXPECT_EQ(open[8 * 36 + 28], 255);
}

class NotificationsTest : public ApplicationTest {
protected:
    /// What was shown for the card, which joins the end of the deck.
    std::optional<std::string> notify(Card card) {
        card.title = "Go on?";
        // The lock is a temporary that ends with this statement, so the core is free again when
        // notify_card runs.
        application->core().lock()->store.deck.push_back(card);
        notifications->notify_card(card);
        return shown.try_receive();
    }

    std::string top_card() { return application->core().lock()->store.deck.front().id; }

    void SetUp() override {
        // Set before start(), and the Notifications come last because they are built from the
        // running application.
        desktop.services.notifications = shown;
        start();
        notifications.emplace(desktop, application->core(), application->main_window());
    }

    Channel<std::string> shown;
    std::optional<Notifications> notifications;
};

TEST_F(NotificationsTest, NameWhoAsksUnlessTheUserIsThereAlready) {
    EXPECT_EQ(notify({}), "An agent needs you: Go on?");
    EXPECT_EQ(notify({.agent = AgentKind::Codex}), "Codex needs you: Go on?");
    EXPECT_EQ(notify({.project = "site", .routine = RoutineTag{.name = "Brief"}}), "Brief: Go on?");
    EXPECT_EQ(notify({.started_by = AgentKind::Claude}), std::nullopt);

    {
        auto state = application->core().lock();
        // The session's project is the one named: "shop" wins over the card's own "site".
        state->store.sessions.put({.session = {.id = "chat", .project = "shop"}});
        state->sessions->agent_apps["chat"] = {.app = "Terminal", .target = "/opt/terminal/"};
    }
    Card card{.project = "site"};
    card.session_id = "chat";
    desktop.services.in_front = {.name = "Browser", .path = "/opt/browser"};
    EXPECT_EQ(notify(card), "shop needs you: Go on?");
    // Either match silences the card: the name without regard to case, or the path without regard
    // to the trailing slash.
    desktop.services.in_front = {.name = "terminal"};
    EXPECT_EQ(notify(card), std::nullopt);
    desktop.services.in_front = {.path = "/opt/terminal"};
    EXPECT_EQ(notify(card), std::nullopt);

    finish_set_up({{"notifications", false}});
    EXPECT_EQ(notify({}), std::nullopt);
}

TEST_F(NotificationsTest, TurningToTheApplicationBringsUpTheNewestCardForHalfAnHour) {
    for (const char* id : {"first", "second", "third"}) notify({.id = id});
    notifications->on_activated();
    EXPECT_EQ(top_card(), "third");
    EXPECT_TRUE(window().visible);

    notify({.id = "forgotten"});
    // Exactly 30 minutes is already too long, so "forgotten" isn't brought up and "third" keeps
    // its place.
    clock.advance(30min);
    notifications->on_activated();
    EXPECT_EQ(top_card(), "third");
}

}  // namespace
}  // namespace pelko::shell
