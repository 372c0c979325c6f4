#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop/settle_watch.h"
#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {

/// A transparent web view that draws without compositing lays each change over what it showed
/// before: where its page draws less than it did, what it drew there stays painted on, as the
/// buttons of an answered card below the popout's empty deck, and each frame drawn near the edges
/// of what the page marks darkens the soft shadows there. This has the view paint itself afresh,
/// on a canvas of its own that starts out clear, when `SettleWatch` says.
class FreshPainting {
public:
    explicit FreshPainting(WebKitWebView* view);
    ~FreshPainting();
    FreshPainting(const FreshPainting&) = delete;
    FreshPainting& operator=(const FreshPainting&) = delete;

    /// The areas that the page marks now.
    void follow(const std::vector<Rect>& areas);

private:
    /// Whether the view draws without compositing, which alone keeps what it drew.
    bool keeps_what_it_drew() const;
    void settle_later();
    /// Waits again while what the view draws reaches beyond the inside of the areas.
    void drew(cairo_t* cairo);
    void settle();
    void paint_afresh();
    /// Gives the view back its width, once its page has drawn a frame on the narrower canvas.
    void widen();

    WebKitWebView* const view_;
    SettleWatch watch_;
    const gulong mapped_;
    const gulong drawn_;
    guint settling_ = 0;
    /// A view that is not on the screen paints nothing; it does so as it comes back.
    bool owed_ = false;
    /// While the view is a point narrower: its width, and what waits for the page's frame.
    GtkAllocation whole_{};
    Ref<GCancellable> framed_;
    guint widening_ = 0;
};

}  // namespace pelko::platform
