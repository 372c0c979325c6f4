/*
 * Drives the application through its fixture and checks where the edge tab and the popout are
 * placed, when they show and close, and which presses they take. Pages speak through call(), whose
 * optional third argument names the window that sends the command, the window system speaks
 * through desktop.events, and clock moves time on. Closing has two steps: close_popout asks the
 * page to finish, then hide_popout or a time limit takes the window away.
 */
#include "app/shell/placement.h"
#include "tests/app/shell/application_fixture.h"

namespace pelko::shell {
namespace {

using platform::Rect;
using platform::SpaceFix;
using PanelsTest = ApplicationTest;

// The tab is 64 by 400 at the right side and centred in height: on the first screen x is 1440 - 64
// = 1376 and y is 25 + (875 - 400) / 2 = 262.5, rounded to 263. The popout ends 44 before the
// right side, 1440 - 44 - 456 = 940. On the 300 by 300 screen the popout shrinks to fit, while the
// tab keeps its height and starts at the screen's y.
TEST(Placement, KeepsBothPanelsOnTheScreen) {
    const struct {
        Rect screen, edge, popout;
    } cases[] = {
        {{0, 25, 1440, 875}, {1376, 263, 64, 400}, {940, 103, 456, 720}},
        {{0, 0, 1000, 600}, {936, 100, 64, 400}, {500, 0, 456, 600}},
        {{10, 20, 300, 300}, {246, 20, 64, 400}, {10, 20, 300, 300}},
    };
    for (const auto& [screen, edge, popout] : cases) {
        EXPECT_EQ(panel_frames(screen).value().edge, edge);
        EXPECT_EQ(panel_frames(screen).value().popout, popout);
    }
    EXPECT_FALSE(panel_frames({0, 0, std::nan(""), 600}));
}

TEST(Placement, AWindowBelowTheCameraHousingStillFillsItsMonitor) {
    const platform::Monitor monitors[] = {{.frame = {0, 0, 1512, 982}, .top_inset = 32}};
    // The left side may be off by 2 but not by 3, and the height may fall short by the inset, 982
    // - 32 = 950.
    EXPECT_TRUE(fills_a_monitor({2, 0, 1510, 982}, monitors));
    EXPECT_TRUE(fills_a_monitor({0, 0, 1512, 950}, monitors));
    EXPECT_FALSE(fills_a_monitor({3, 0, 1512, 982}, monitors));
}

TEST_F(PanelsTest, TheEdgeTabFollowsItsSettingAndTheScreen) {
    start();
    call("window_ready", {}, "edge");
    EXPECT_FALSE(edge().visible);

    finish_set_up();
    ASSERT_TRUE(eventually([&] { return edge().visible.load(); }));
    desktop.post([&] {
        desktop.services.monitor.visible_frame = {0, 0, 1000, 600};
        // Hidden by hand, so that seeing it again proves that the screen change showed it.
        edge().hide();
    });
    desktop.events->on_screens_changed();
    ASSERT_TRUE(eventually([&] { return edge().visible.load(); }));
    desktop.post([&] { EXPECT_EQ(edge().placed, (Rect{936, 100, 64, 400})); });

    call("show_popout");
    finish_set_up({{"edgeTab", false}});
    ASSERT_TRUE(eventually([&] { return !edge().visible; }));
    EXPECT_FALSE(popout().visible);
}

TEST_F(PanelsTest, ClosingEndsWhenThePageSaysSoOrAtTheLatestAfterItsLimit) {
    start();
    call("toggle_popout");
    // Nothing is closing yet, so this hide is ignored and the popout stays open.
    call("hide_popout");
    EXPECT_EQ(call("popout_is_open"), "true");
    call("close_popout");
    // A closing is already under way, so this sends the page no second popout_close.
    call("close_popout");
    call("hide_popout");
    EXPECT_FALSE(popout().visible);
    EXPECT_THAT(events_named("popout"),
                ElementsAre("popout_open null", "popout_close null", "popout_reset null"));

    call("show_popout");
    call("close_popout");
    // The page sends no hide_popout here, so the limit has to take the window away.
    clock.advance(500ms);
    EXPECT_TRUE(eventually([&] { return !popout().visible; }));
}

TEST_F(PanelsTest, ReopeningOutlastsTheClosingThatItInterrupted) {
    start();
    for (int press = 0; press < 3; ++press) desktop.events->on_shortcut_pressed();
    clock.advance(1s);
    TaskGroup().spawn("after the closing's limit", [] { sleep_for(50ms); }).join();
    EXPECT_TRUE(popout().visible && popout().has_keyboard);
}

TEST_F(PanelsTest, OnlyTheShortcutGivesThePopoutTheKeyboard) {
    start();
    for (const char* command : {"toggle_popout", "show_popout"}) {
        call(command);
        EXPECT_TRUE(popout().visible) << command;
        EXPECT_FALSE(popout().has_keyboard) << command;
        call("close_popout");
        call("hide_popout");
    }
    desktop.events->on_shortcut_pressed();
    EXPECT_TRUE(eventually([&] { return popout().visible && popout().has_keyboard; }));
}

TEST_F(PanelsTest, OnlyAPressBesideBothPanelsClosesThePopout) {
    start();
    finish_set_up();
    call("window_ready", {}, "edge");
    // Pages measure from their window's top left, while the screen's y grows upwards. The tab's
    // top is at 263 + 400 = 663, so its corner covers x 1376 to 1386 and y 653 to 663, borders
    // included. The popout's top is at 103 + 720 = 823 and its corner ends at x 950, so 951 lies
    // beside it.
    const json::Array corner{json::Object{{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}};
    call("set_hit_rects", {{"rects", corner}}, "edge");
    const auto stays_open_after = [&](platform::Point press) {
        desktop.events->on_press(press);
        return application->panels()->is_popout_open();
    };

    application->panels()->open_popout(OpeningCause::Tab);
    call("set_hit_rects", {{"rects", corner}}, "popout");
    EXPECT_TRUE(stays_open_after({0, 0})) << "right after opening";
    clock.advance(200ms);
    EXPECT_TRUE(stays_open_after({1386, 653})) << "the edge of the tab's area";
    EXPECT_TRUE(stays_open_after({940, 823})) << "the corner of the popout";
    desktop.services.capturing = true;
    EXPECT_TRUE(stays_open_after({0, 0})) << "while taking a screenshot";
    desktop.services.capturing = false;
    EXPECT_FALSE(stays_open_after({951, 823})) << "the popout's transparent part";
}

TEST_F(PanelsTest, APopoutTakesPressesOnItsCardFromTheFirstMomentWhateverItsPageSaidLate) {
    start();
    finish_set_up();
    const auto rects = [](Rect rect) {
        return json::Array{
            json::Object{{"x", rect.x}, {"y", rect.y}, {"w", rect.width}, {"h", rect.height}}};
    };
    const Rect card{24, 277, 408, 411}, fading{50, 290, 392, 395};
    const auto clickable = [&] {
        std::vector<Rect> areas;
        desktop.post([&] { areas = popout().clickable; });
        return areas;
    };
    const Rect whole{0, 0, 456, 720};
    // A press at the middle of the card, on the screen, after the moments in which a press beside
    // the popout is taken for one meant for what was there before.
    const auto stays_open_after_a_press_on_the_card = [&] {
        clock.advance(200ms);
        // This is 228 right of and 480 below the popout's top left corner; the card spans 24 to
        // 432 and 277 to 688 there.
        desktop.events->on_press({940 + 228, 823 - 480});
        return application->panels()->is_popout_open();
    };

    call("show_popout");
    EXPECT_THAT(clickable(), ElementsAre(whole)) << "before the page has said anything";
    call("set_hit_rects", {{"rects", rects(card)}}, "popout");
    EXPECT_THAT(clickable(), ElementsAre(card));
    call("close_popout");
    call("set_hit_rects", {{"rects", rects(fading)}}, "popout");
    call("hide_popout");

    // A busy page tells of the card that went once the next showing has begun.
    call("show_popout");
    EXPECT_THAT(clickable(), ElementsAre(whole)) << "though the page last told of a card";
    call("set_hit_rects", {{"rects", json::Array{}}}, "popout");
    EXPECT_THAT(clickable(), ElementsAre(whole)) << "told that nothing takes presses";
    EXPECT_TRUE(stays_open_after_a_press_on_the_card());
    call("set_hit_rects", {{"rects", rects(card)}}, "popout");
    call("set_hit_rects", {{"rects", json::Array{}}}, "popout");
    EXPECT_THAT(clickable(), ElementsAre(card)) << "told that nothing takes presses after the card";
    EXPECT_TRUE(stays_open_after_a_press_on_the_card());

    // The edge tab's page is believed when it says that nothing of the tab takes presses.
    call("set_hit_rects", {{"rects", json::Array{}}}, "edge");
    desktop.post([&] { EXPECT_THAT(edge().clickable, testing::IsEmpty()); });
}

TEST_F(PanelsTest, APressThatTheWindowSystemCannotPlaceClosesThePopout) {
    start();
    finish_set_up();
    application->panels()->open_popout(OpeningCause::Tab);
    clock.advance(200ms);
    // Comparisons with NaN are false, so no rectangle can contain this point and it counts as a
    // press beside the panels.
    desktop.events->on_press({std::nan(""), std::nan("")});
    EXPECT_FALSE(application->panels()->is_popout_open());
}

TEST_F(PanelsTest, ThePanelsPagesHearWhetherTheScreenIsCompositedAndSayWhatTheyDraw) {
    start();
    call("window_ready", {}, "popout");
    EXPECT_THAT(events_named("panel_transparent"), ElementsAre("panel_transparent true"));
    desktop.post([&] {
        edge().transparent = popout().transparent = false;
        desktop.events->on_compositing_changed();
    });
    call("window_ready", {}, "edge");
    // The compositing change accounts for two of these and the edge page's window_ready for the
    // third. The earlier "true" is missing because the list holds only what came after the
    // previous look.
    EXPECT_THAT(events_named("panel_transparent"),
                ElementsAre("panel_transparent false", "panel_transparent false",
                            "panel_transparent false"));

    const json::Array card{json::Object{{"x", 24}, {"y", 277}, {"w", 408}, {"h", 411}}};
    for (const char* label : {"popout", "main"}) call("set_drawn_rects", {{"rects", card}}, label);
    desktop.post([&] {
        EXPECT_THAT(popout().drawn, ElementsAre(Rect{24, 277, 408, 411}));
        EXPECT_THAT(edge().drawn, testing::IsEmpty());
    });
}

TEST_F(PanelsTest, AStrandedPopoutTriesEveryWayThatIsOpenToIt) {
    start();
    popout().stranded = true;
    call("show_popout");
    // The exchange empties the list, so that the next check sees the second showing alone. While
    // neither the tab nor the main window shows, Move is the one way tried.
    EXPECT_THAT(std::exchange(popout().attempts, {}), ElementsAre(SpaceFix::Move));

    application->panels()->show_edge();
    application->main_window().show();
    call("show_popout");
    EXPECT_THAT(popout().attempts,
                ElementsAre(SpaceFix::Move, SpaceFix::Child, SpaceFix::Accessory));
}

}  // namespace
}  // namespace pelko::shell
