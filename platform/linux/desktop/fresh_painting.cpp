#include "platform/linux/desktop/fresh_painting.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace pelko::platform {
namespace {

/// How long a narrower view waits for its page's frame: one that draws none, as a page that hangs,
/// still has its view back at its width.
constexpr guint longest_frame_ms = 500;

}  // namespace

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
    if (widening_) g_source_remove(widening_);
    if (framed_) g_cancellable_cancel(framed_.get());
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
    const gint64 wait_us = watch_.settles_at() - g_get_monotonic_time();
    settling_ = g_timeout_add(
        guint(std::max<gint64>(wait_us, 0) / 1000),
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
    // canvas and the page draws all of itself there. A point less, and back, once the page has
    // drawn at the narrower size: given back its width before then, the page draws its next frame
    // at the width of the old canvas, which stays, with all that the page drew on it before.
    if (framed_) return;  // The canvas to come is clear of all that is drawn until then.
    GtkWidget* view = GTK_WIDGET(view_);
    gtk_widget_get_allocation(view, &whole_);
    if (whole_.width < 2) return;
    GtkAllocation narrower = whole_;
    --narrower.width;
    gtk_widget_size_allocate(view, &narrower);
    watch_.painted(g_get_monotonic_time());
    // The page runs the callbacks of a frame as it draws it, and the second frame begins once the
    // first has gone to the view.
    framed_.reset(g_cancellable_new());
    struct Waiting {
        FreshPainting* painting;
        Ref<GCancellable> framed;
    };
    webkit_web_view_call_async_javascript_function(
        view_, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))", -1,
        nullptr, nullptr, nullptr, framed_.get(),
        [](GObject* view, GAsyncResult* result, void* stored) {
            const std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(stored));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            // Cancelled as the view widened without it, or as it went.
            if (!g_cancellable_is_cancelled(waiting->framed.get())) waiting->painting->widen();
        },
        new Waiting{this, Ref<GCancellable>(G_CANCELLABLE(g_object_ref(framed_.get())))});
    widening_ = g_timeout_add(
        longest_frame_ms,
        [](void* self) {
            auto* painting = static_cast<FreshPainting*>(self);
            painting->widening_ = 0;
            painting->widen();
            return gboolean(G_SOURCE_REMOVE);
        },
        this);
}

void FreshPainting::widen() {
    if (widening_) g_source_remove(std::exchange(widening_, 0));
    if (auto framed = std::move(framed_)) g_cancellable_cancel(framed.get());
    GtkWidget* view = GTK_WIDGET(view_);
    GtkAllocation now{};
    gtk_widget_get_allocation(view, &now);
    // A relayout since has given the view the size it is to have.
    if (now.width != whole_.width - 1 || now.height != whole_.height) return;
    gtk_widget_size_allocate(view, &whole_);
    watch_.painted(g_get_monotonic_time());
}

}  // namespace pelko::platform
