#include "platform/linux/desktop/settle_watch.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <utility>

namespace pelko::platform {
namespace {

constexpr gint64 ms = 1000;

/// The popout's view, which fills its window.
constexpr GdkRectangle view{0, 0, 456, 720};
/// What painting afresh draws: all of the view at a point less, and at its whole width.
constexpr GdkRectangle all_of_it{0, 0, 456, 720};
constexpr GdkRectangle narrower{0, 0, 455, 720};
/// How long painting afresh takes, with its drawings a frame apart.
constexpr gint64 painting = 4 * 16 * ms;

/// A long card, and the shorter one below it that it settles into once answered.
const std::vector<Rect> long_card{{24, 44, 408, 644}};
const std::vector<Rect> short_card{{24, 277, 408, 411}};
/// A frame of the spring, which reaches the card's shadow, and one of a part inside the card.
constexpr GdkRectangle spring_frame{28, 286, 400, 398};
constexpr GdkRectangle inside_the_card{100, 400, 50, 50};

class Settling : public testing::Test {
protected:
    bool drew(const GdkRectangle& drawn) { return watch.drew(drawn, view, at); }

    /// The long card shows, and the answer leaves the short one.
    void answer() {
        watch.follow(long_card, at);
        ASSERT_TRUE(watch.follow(short_card, at));
    }

    /// Holds still and paints afresh, drawing all of the view at both of its sizes on the way, and
    /// once more as the page follows its size, a frame apart.
    void paint_afresh(gint64 frame = 16 * ms) {
        watch.settled();
        watch.painted(at);
        for (const GdkRectangle& drawing : {all_of_it, narrower, all_of_it, all_of_it}) {
            at += frame;
            EXPECT_FALSE(drew(drawing)) << drawing.width;
        }
    }

    SettleWatch watch;
    gint64 at = 0;
};

TEST_F(Settling, WaitsOnlyWhileTheAreasLeaveUncoveredWhatTheyCovered) {
    EXPECT_FALSE(watch.follow(long_card, at)) << "what only grows leaves nothing painted on";
    EXPECT_FALSE(watch.follow({{25, 45, 407, 643}}, at)) << "a point is a relayout's slack";
    EXPECT_TRUE(watch.follow(short_card, at));
    EXPECT_FALSE(watch.follow(long_card, at)) << "back over all that it had covered";
    EXPECT_TRUE(watch.follow({}, at));
}

TEST_F(Settling, WaitsLongerForADrawingNearTheEdgesOfTheAreasOnly) {
    answer();
    EXPECT_TRUE(drew(spring_frame));
    EXPECT_FALSE(drew(inside_the_card));
    EXPECT_TRUE(drew(all_of_it));
}

TEST_F(Settling, PaintsAfreshAgainAfterAFrameNearTheEdgesButNotAfterItsOwnDrawings) {
    answer();
    paint_afresh();
    EXPECT_FALSE(drew(inside_the_card));
    // A slow spring's last frame, after painting afresh, darkens the shadow once more.
    EXPECT_TRUE(drew(spring_frame));
    paint_afresh();
    paint_afresh();
    // Once the page has drawn a part, all of the view may hold a frame of its own too.
    EXPECT_FALSE(drew(inside_the_card));
    EXPECT_TRUE(drew(all_of_it));
}

TEST_F(Settling, PaintsAfreshAgainAfterAFrameOfAllOfTheViewThatComesLater) {
    answer();
    paint_afresh();
    // A spring that moves all of a small panel, or the page laying all of itself out anew.
    at += 300 * ms;
    EXPECT_TRUE(drew(all_of_it));
    // However slowly a busy machine draws the clear canvases, a frame apart.
    paint_afresh(100 * ms);
    at += 120 * ms;
    EXPECT_TRUE(drew(all_of_it)) << "after holding still as long as before painting afresh";
}

TEST_F(Settling, PaintsAfreshAfterAFrameNearTheEdgesHoweverLateItComes) {
    answer();
    paint_afresh();
    // A busy machine draws a spring's last frame seconds after the areas last changed.
    at += 5000 * ms;
    EXPECT_TRUE(drew(spring_frame));
    paint_afresh();
    at += 60'000 * ms;
    EXPECT_TRUE(drew(spring_frame)) << "long after the view held still";
}

TEST_F(Settling, TheRelayoutOfPaintingAfreshLeavesAFrameNearTheEdgesDue) {
    answer();
    watch.settled();
    watch.painted(at);
    at += 16 * ms;
    EXPECT_FALSE(drew(all_of_it));
    at += 16 * ms;
    EXPECT_TRUE(drew(spring_frame)) << "the spring goes on after the view held still";
    // The page reports its areas at the point less and back, which uncovers nothing.
    EXPECT_TRUE(watch.follow({{24, 277, 407, 411}}, at));
    EXPECT_TRUE(watch.follow(short_card, at));
    watch.settled();
    EXPECT_FALSE(watch.follow(short_card, at)) << "once it has painted afresh after the frame";
}

TEST_F(Settling, StopsPostponingWhileTheViewDrawsNearTheEdgesForMoreThanTwoSeconds) {
    answer();
    const auto draw_for = [&](gint64 how_long) {
        bool postponed = true;
        for (const gint64 end = at + how_long; at < end;) {
            at += 16 * ms;
            postponed = drew(spring_frame);
            if (!postponed) break;
        }
        return postponed;
    };
    EXPECT_FALSE(draw_for(3000 * ms)) << "an endless animation";
    EXPECT_GE(at, 2000 * ms);
    EXPECT_LE(at, 2020 * ms);
    paint_afresh();
    // Painted afresh while it goes on, the view paints afresh once more as soon as it stops.
    EXPECT_TRUE(draw_for(10'000 * ms));
    paint_afresh();
    EXPECT_FALSE(draw_for(3000 * ms)) << "the next wait is as long as the first";
}

TEST_F(Settling, AnAnswerWhileAnEndlessAnimationGoesOnPaintsAfreshWithinTwoSeconds) {
    // A spinner near the card's edge turns on while the agent works.
    const auto spin_for = [&](gint64 how_long) {
        for (const gint64 end = at + how_long; at < end;) {
            at += 16 * ms;
            if (!drew(spring_frame)) return true;
        }
        return false;
    };
    answer();
    ASSERT_TRUE(spin_for(3000 * ms));
    paint_afresh();
    EXPECT_FALSE(spin_for(5000 * ms)) << "waits for the spinner to stop";
    // The next answer leaves the long card's shadow behind, which the spinner must not keep.
    watch.follow(long_card, at);
    ASSERT_TRUE(watch.follow(short_card, at));
    const gint64 answered = at;
    EXPECT_TRUE(spin_for(10'000 * ms));
    EXPECT_LE(at - answered, 2020 * ms);
}

/// The view as `FreshPainting` runs it: it paints afresh at the time that the watch gives, unless
/// the page draws near the edges first.
class Animating : public Settling {
protected:
    /// The page draws a frame near the edges every `gap`, for that long; the paints meanwhile.
    int animate(gint64 gap, gint64 how_long) {
        int paints = 0;
        for (const gint64 end = at + how_long; at + gap <= end;) {
            paints += hold_still_until(at + gap);
            if (drew(spring_frame)) due = watch.settles_at();
        }
        return paints;
    }
    /// The page draws nothing until then; whether the view painted afresh meanwhile.
    bool hold_still_until(gint64 then) {
        if (due > then || due < 0) {
            at = then;
            return false;
        }
        at = std::exchange(due, -1);
        paint_afresh();
        at = std::max(at, then);
        return true;
    }
    void answer() {
        Settling::answer();
        due = watch.settles_at();
    }

    gint64 due = -1;
};

TEST_F(Animating, ASlowEndlessAnimationNearTheEdgesHasTheViewPaintAfreshOnceAndAgainWhenItStops) {
    for (const gint64 gap : {16 * ms, 150 * ms, 300 * ms, 700 * ms}) {
        SCOPED_TRACE(gap / ms);
        watch = SettleWatch();
        due = -1;
        answer();
        EXPECT_GE(animate(gap, 2500 * ms), 1) << "what the answer left behind";
        EXPECT_LE(animate(gap, 10'000 * ms), 1) << "no paint for each frame";
        // The last frame of it is painted over, once the next would have come: two of its gaps
        // later, or two of those that painting afresh made longer.
        ASSERT_GE(due, 0) << "a paint is due";
        EXPECT_GT(due - at, gap);
        EXPECT_LE(due - at, std::max(2 * (gap + painting), gint64{SettleWatch::settle_ms} * ms));
    }
}

TEST_F(Animating, AnAnswerDuringASlowEndlessAnimationIsPaintedOverWithinTwoSeconds) {
    answer();
    animate(300 * ms, 10'000 * ms);
    answer();
    const gint64 answered = at;
    int paints = 0;
    while (paints == 0 && at - answered < 5000 * ms) paints = animate(300 * ms, 300 * ms);
    EXPECT_EQ(paints, 1);
    EXPECT_LE(at - answered, 2000 * ms + 300 * ms);
}

TEST_F(Animating, AFrameNearTheEdgesLongAfterTheLastIsPaintedOverWithinTheLeastWait) {
    answer();
    animate(300 * ms, 1000 * ms);
    ASSERT_TRUE(hold_still_until(at + 5000 * ms));
    ASSERT_TRUE(drew(spring_frame));
    EXPECT_EQ(watch.settles_at(), at + SettleWatch::settle_ms * ms);
}

TEST_F(Settling, TakesADrawingOfAllOfTheViewForItsOwnTwoSecondsAfterTheAreasLastMoved) {
    answer();
    at += 1000 * ms;
    paint_afresh();
    // Its own relayout moves the areas by a point, which is no move.
    watch.follow({{24, 277, 407, 411}}, at);
    watch.follow(short_card, at);
    at += 1000 * ms;
    EXPECT_FALSE(drew(all_of_it)) << "a clear canvas that a busy machine drew late";
    EXPECT_TRUE(drew(spring_frame));

    watch.follow(long_card, at);
    at += 1900 * ms;
    EXPECT_TRUE(drew(all_of_it)) << "a frame of the page after the areas grew";
}

TEST_F(Settling, WaitsForNothingBeforeTheAreasHaveUncoveredAnything) {
    watch.follow(long_card, at);
    EXPECT_FALSE(drew(spring_frame));
    watch.follow(short_card, at);
    watch.follow(long_card, at);
    EXPECT_FALSE(drew(spring_frame));
}

}  // namespace
}  // namespace pelko::platform
