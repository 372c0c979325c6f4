#include "platform/linux/desktop/fresh_painting.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace pelko::platform {
namespace {

/// How long the areas hold still before the view paints afresh: the page reports them every few
/// frames while they move.
constexpr guint settle_ms = 120;

/// A relayout at another size may move an area by a point, which is no change of what is drawn.
constexpr double slack = 2;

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
      mapped_(g_signal_connect_swapped(view, "map", G_CALLBACK(+[](FreshPainting* self) {
                                           if (std::exchange(self->owed_, false))
                                               self->paint_afresh();
                                       }),
                                       this)) {}

FreshPainting::~FreshPainting() {
    if (settling_) g_source_remove(settling_);
    g_signal_handler_disconnect(view_, mapped_);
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
    if (settling_) g_source_remove(std::exchange(settling_, 0));
    if (cairo_region_is_empty(uncovered.get())) return;
    settling_ = g_timeout_add(
        settle_ms,
        [](void* self) {
            static_cast<FreshPainting*>(self)->settle();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

void FreshPainting::settle() {
    settling_ = 0;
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
}

}  // namespace pelko::platform
