#include "platform/linux/desktop/settle_watch.h"

#include <algorithm>
#include <utility>

namespace pelko::platform {
namespace {

/// How long at most the view may go on drawing near the areas' edges before it paints afresh, so
/// that an endless animation there cannot keep it waiting for ever; and how long after the areas
/// last moved a drawing of all of the view can have it paint once more.
constexpr gint64 longest_wait_us = 2'000'000;

constexpr gint64 settle_us = gint64{SettleWatch::settle_ms} * 1000;

/// Frames that come further apart than this are no animation's, each a change of its own, after
/// which the view paints afresh within the least wait.
constexpr gint64 longest_frame_gap_us = 1'000'000;

/// A relayout at another size may move an area by a point, which is no change of what is drawn.
constexpr double slack = 2;

/// How far inside an area its page's soft edges and rounded corners may reach: the page marks
/// each element with a margin of a few points around it.
constexpr double edge = 16;

Region inner(const std::vector<Rect>& areas) {
    std::vector<Rect> smaller;
    for (Rect area : areas) {
        if (area.width <= 2 * edge || area.height <= 2 * edge) continue;
        smaller.push_back(
            {area.x + edge, area.y + edge, area.width - 2 * edge, area.height - 2 * edge});
    }
    return region_of(smaller);
}

Region grown(const std::vector<Rect>& areas) {
    std::vector<Rect> larger;
    larger.reserve(areas.size());
    for (Rect area : areas) {
        larger.push_back(
            {area.x - slack, area.y - slack, area.width + 2 * slack, area.height + 2 * slack});
    }
    return region_of(larger);
}

/// Whether some of `region` lies beyond the areas and their slack.
bool reaches_beyond(const Region& region, const std::vector<Rect>& areas) {
    Region beyond(cairo_region_copy(region.get()), &cairo_region_destroy);
    cairo_region_subtract(beyond.get(), grown(areas).get());
    return !cairo_region_is_empty(beyond.get());
}

/// Painting afresh gives the view a point less and then its whole width, and at each it draws all
/// of itself.
bool is_all_of(const GdkRectangle& drawn, const GdkRectangle& view) {
    return drawn.x <= 0 && drawn.y <= 0 && drawn.width >= view.width - 1 &&
           drawn.height >= view.height;
}

}  // namespace

SettleWatch::SettleWatch() : covered_(region_of({})), now_(region_of({})), inside_(region_of({})) {}

bool SettleWatch::follow(const std::vector<Rect>& areas, gint64 now) {
    Region before = std::move(now_);
    now_ = region_of(areas);
    if (reaches_beyond(before, areas) || reaches_beyond(now_, areas_)) changed_at_ = now;
    areas_ = areas;
    cairo_region_union(covered_.get(), now_.get());
    inside_ = inner(areas);
    const bool was_waiting = is_waiting();
    const bool was_uncovered = std::exchange(uncovered_, reaches_beyond(covered_, areas));
    if (uncovered_) settled_ = false;
    if (is_waiting()) heard_at_ = now;
    if (uncovered_ && !was_uncovered) {
        // What the areas left behind is painted over within the usual wait, even while an
        // endless animation that outlasted the last one goes on.
        unbounded_ = false;
        waiting_since_ = now;
    } else if (!was_waiting && is_waiting()) {
        waiting_since_ = now;
    }
    // What the page drew near the edges is still to be painted over, whatever the areas do now.
    return is_waiting();
}

bool SettleWatch::drew(const GdkRectangle& drawn, const GdkRectangle& view, gint64 now) {
    // What the view draws of its clear canvases darkens nothing, and would else have it paint
    // afresh again and again. It draws them one frame after another as it paints afresh; a frame
    // of the page draws only the part that it changed, or comes once the view has held still, as
    // a late one of a spring that moves all of a small panel.
    const bool all_of_it = is_all_of(drawn, view);
    if (fresh_ && all_of_it && now - fresh_at_ < settle_us) {
        fresh_at_ = now;
        return false;
    }
    fresh_ = false;
    // A drawing of all of the view may still be one of its clear canvases, drawn late by a busy
    // machine, which must not have it paint afresh for ever. Laid over all of it, such a frame
    // darkens the shadows evenly, with no edge; one of a part may leave its border in them however
    // late it comes, as a spring's last frame does.
    if (all_of_it && now - changed_at_ > longest_wait_us) return false;
    const GdkRectangle placed{view.x + drawn.x, view.y + drawn.y, drawn.width, drawn.height};
    if (cairo_region_contains_rectangle(inside_.get(), &placed) == CAIRO_REGION_OVERLAP_IN)
        return false;
    heard_frame(now);
    if (!(is_waiting() || settled_)) return false;
    return wait_for_drawing(now);
}

void SettleWatch::heard_frame(gint64 now) {
    const gint64 gap = now - std::exchange(last_frame_at_, now);
    frame_gap_ = gap > longest_frame_gap_us ? 0 : std::max(frame_gap_, gap);
}

bool SettleWatch::wait_for_drawing(gint64 now) {
    if (!is_waiting()) waiting_since_ = now;
    drawn_near_edges_ = true;
    if (!unbounded_ && now - waiting_since_ > longest_wait_us) {
        overrun_ = true;
        return false;
    }
    heard_at_ = now;
    // Cut short at its longest, the wait ends while the page may still draw there: the next one
    // lasts until it stops.
    if (!unbounded_ && quiet_until() > waiting_since_ + longest_wait_us) overrun_ = true;
    return true;
}

gint64 SettleWatch::quiet_until() const {
    return heard_at_ + std::max(settle_us, 2 * frame_gap_);
}

gint64 SettleWatch::settles_at() const {
    return unbounded_ ? quiet_until() : std::min(quiet_until(), waiting_since_ + longest_wait_us);
}

void SettleWatch::settled() {
    unbounded_ = std::exchange(overrun_, false);
    uncovered_ = false;
    drawn_near_edges_ = false;
    settled_ = true;
    covered_ = Region(cairo_region_copy(now_.get()), &cairo_region_destroy);
}

void SettleWatch::painted(gint64 now) {
    fresh_ = true;
    fresh_at_ = now;
}

}  // namespace pelko::platform
