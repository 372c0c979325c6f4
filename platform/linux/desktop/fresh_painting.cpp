#include "platform/linux/desktop/fresh_painting.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace pelko::platform {
namespace {

/// How long the areas hold still before the view paints afresh: the page reports them every few
/// frames while they move.
constexpr guint settle_ms = 120;

/// How long at most the view may go on drawing near the areas' edges before it paints afresh, so
/// that an endless animation there cannot put it off for ever.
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

}  // namespace

FreshPainting::FreshPainting(WebKitWebView* view)
    : view_(view),
      covered_(region_of({})),
      now_(region_of({})),
      inside_(region_of({})),
      mapped_(g_signal_connect_swapped(view, "map", G_CALLBACK(+[](FreshPainting* self) {
                                           if (std::exchange(self->owed_, false))
                                               self->paint_afresh();
                                       }),
                                       this)),
      drawn_(g_signal_connect_swapped(view, "draw",
                                      G_CALLBACK(+[](FreshPainting* self, cairo_t* cairo) {
                                          self->drew(cairo);
                                          return gboolean(false);
                                      }),
                                      this)) {}

FreshPainting::~FreshPainting() {
    if (settling_) g_source_remove(settling_);
    g_signal_handler_disconnect(view_, mapped_);
    g_signal_handler_disconnect(view_, drawn_);
}

bool FreshPainting::keeps_what_it_drew() const {
    const auto policy =
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view_));
    // Any value but "0" turns compositing off, as the web view reads it.
    const char* without = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ||
           (without && std::string_view(without) != "0");
}

void FreshPainting::follow(const std::vector<Rect>& areas) {
    if (!keeps_what_it_drew()) return;
    now_ = region_of(areas);
    cairo_region_union(covered_.get(), now_.get());
    Region uncovered(cairo_region_copy(covered_.get()), &cairo_region_destroy);
    cairo_region_subtract(uncovered.get(), grown(areas).get());
    inside_ = inner(areas);
    changed_at_ = g_get_monotonic_time();
    if (settling_) g_source_remove(std::exchange(settling_, 0));
    if (cairo_region_is_empty(uncovered.get())) return;
    settled_ = false;
    settle_later();
}

void FreshPainting::settle_later() {
    if (settling_) g_source_remove(settling_);
    settling_ = g_timeout_add(
        settle_ms,
        [](void* self) {
            static_cast<FreshPainting*>(self)->settle();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

void FreshPainting::drew(cairo_t* cairo) {
    // This drawing may be the last of an animation whose areas already hold still, as a spring's
    // that comes to rest by fractions of a point, whether it comes before the view has painted
    // afresh or after, and only the view's first drawing of its clear canvas darkens nothing.
    if (!(settling_ || settled_) || std::exchange(fresh_, false) ||
        g_get_monotonic_time() - changed_at_ > longest_wait_us)
        return;
    GdkRectangle drawn{};
    if (!gdk_cairo_get_clip_rectangle(cairo, &drawn)) return;
    GtkAllocation place{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &place);
    drawn.x += place.x;
    drawn.y += place.y;
    if (cairo_region_contains_rectangle(inside_.get(), &drawn) != CAIRO_REGION_OVERLAP_IN)
        settle_later();
}

void FreshPainting::settle() {
    settling_ = 0;
    settled_ = true;
    covered_ = Region(cairo_region_copy(now_.get()), &cairo_region_destroy);
    if (gtk_widget_get_mapped(GTK_WIDGET(view_))) {
        paint_afresh();
    } else {
        owed_ = true;
    }
}

void FreshPainting::paint_afresh() {
    // The view keeps its canvas for as long as its size stays; at another one it starts a clear
    // canvas and the page draws all of itself there. A point less, and back, at once.
    GtkWidget* view = GTK_WIDGET(view_);
    GtkAllocation whole{};
    gtk_widget_get_allocation(view, &whole);
    if (whole.width < 2) return;
    GtkAllocation narrower = whole;
    --narrower.width;
    gtk_widget_size_allocate(view, &narrower);
    gtk_widget_size_allocate(view, &whole);
    fresh_ = true;
}

}  // namespace pelko::platform
