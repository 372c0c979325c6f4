#include "platform/linux/desktop/fresh_painting.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace pelko::platform {

FreshPainting::FreshPainting(WebKitWebView* view)
    : view_(view),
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
    if (settling_) g_source_remove(std::exchange(settling_, 0));
    if (watch_.follow(areas, g_get_monotonic_time())) settle_later();
}

void FreshPainting::settle_later() {
    if (settling_) g_source_remove(settling_);
    settling_ = g_timeout_add(
        SettleWatch::settle_ms,
        [](void* self) {
            static_cast<FreshPainting*>(self)->settle();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

void FreshPainting::drew(cairo_t* cairo) {
    GdkRectangle drawn{};
    if (!gdk_cairo_get_clip_rectangle(cairo, &drawn)) return;
    GtkAllocation place{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &place);
    if (watch_.drew(drawn, place, g_get_monotonic_time())) settle_later();
}

void FreshPainting::settle() {
    settling_ = 0;
    watch_.settled();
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
    watch_.painted(g_get_monotonic_time());
}

}  // namespace pelko::platform
