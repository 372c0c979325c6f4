#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/linux/desktop/toolkit_panels.h"

namespace pelko::platform {

/// A transparent web view that draws without compositing lays each change over what it showed
/// before: where its page draws less than it did, what it drew there stays painted on, as the
/// buttons of an answered card below the popout's empty deck. The areas that a panel's page marks
/// cover what it draws, so once they have settled where they no longer cover all that they did,
/// and the view has stopped drawing near their edges, where the page draws soft shadows and
/// edges that each further frame would darken, this has the view paint itself afresh, on a
/// canvas of its own that starts out clear. A frame drawn near those edges after that, as a slow
/// spring's last one on a busy machine, darkens them again, so it has the view paint afresh once
/// more when it has stopped.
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

    WebKitWebView* const view_;
    /// What the marked areas have covered since the view last painted afresh.
    Region covered_;
    Region now_;
    /// The areas less their edges: what the page draws there is opaque.
    Region inside_;
    /// When the areas last changed, in the monotonic clock's microseconds.
    gint64 changed_at_ = 0;
    const gulong mapped_;
    const gulong drawn_;
    guint settling_ = 0;
    /// The view has painted afresh since the areas last uncovered what they had covered.
    bool settled_ = false;
    /// A view that is not on the screen paints nothing; it does so as it comes back.
    bool owed_ = false;
    /// The view has painted afresh and has yet to draw that clear canvas, a drawing that darkens
    /// nothing.
    bool fresh_ = false;
};

}  // namespace pelko::platform
