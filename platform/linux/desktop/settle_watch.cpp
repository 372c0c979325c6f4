#include "platform/linux/desktop/settle_watch.h"

namespace pelko::platform {
namespace {

/// How long at most the view may go on drawing near the areas' edges before it paints afresh, and
/// how long a frame that it draws there after painting afresh has it paint once more, so that an
/// endless animation there cannot have it paint for ever.
constexpr gint64 longest_wait_us = 2'000'000;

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

/// Painting afresh gives the view a point less and then its whole width, and at each it draws all
/// of itself.
bool is_all_of(const GdkRectangle& drawn, const GdkRectangle& view) {
    return drawn.x <= 0 && drawn.y <= 0 && drawn.width >= view.width - 1 &&
           drawn.height >= view.height;
}

}  // namespace

SettleWatch::SettleWatch() : covered_(region_of({})), now_(region_of({})), inside_(region_of({})) {}

bool SettleWatch::follow(const std::vector<Rect>& areas, gint64 now) {
    now_ = region_of(areas);
    cairo_region_union(covered_.get(), now_.get());
    Region uncovered(cairo_region_copy(covered_.get()), &cairo_region_destroy);
    cairo_region_subtract(uncovered.get(), grown(areas).get());
    inside_ = inner(areas);
    changed_at_ = now;
    waiting_ = !cairo_region_is_empty(uncovered.get());
    if (waiting_) settled_ = false;
    return waiting_;
}

bool SettleWatch::drew(const GdkRectangle& drawn, const GdkRectangle& view, gint64 now) {
    // What the view draws of its clear canvases darkens nothing, and would else have it paint
    // afresh again and again. It draws them one frame after another as it paints afresh; a frame
    // of the page draws only the part that it changed, or comes once the view has held still, as
    // a late one of a spring that moves all of a small panel.
    if (fresh_ && is_all_of(drawn, view) && now - fresh_at_ < gint64{settle_ms} * 1000) {
        fresh_at_ = now;
        return false;
    }
    fresh_ = false;
    // This drawing may be the last of an animation whose areas already hold still, as a spring's
    // that comes to rest by fractions of a point, whether it comes before the view has painted
    // afresh or after.
    if (!(waiting_ || settled_) || now - changed_at_ > longest_wait_us) return false;
    const GdkRectangle placed{view.x + drawn.x, view.y + drawn.y, drawn.width, drawn.height};
    if (cairo_region_contains_rectangle(inside_.get(), &placed) == CAIRO_REGION_OVERLAP_IN)
        return false;
    waiting_ = true;
    return true;
}

void SettleWatch::settled() {
    waiting_ = false;
    settled_ = true;
    covered_ = Region(cairo_region_copy(now_.get()), &cairo_region_destroy);
}

void SettleWatch::painted(gint64 now) {
    fresh_ = true;
    fresh_at_ = now;
}

}  // namespace pelko::platform
