#pragma once

#include <webkit2/webkit2.h>

#include "platform/desktop.h"
#include "platform/linux/desktop/glib_support.h"

namespace pelko::platform {

/// What the web views share: our scheme, their storage, and the automation switch.
class WebContext {
public:
    explicit WebContext(const DesktopOptions& options);

    /// A view that is confined to our origin and has begun to load the window's page.
    WebKitWebView* create_view(const WindowOptions& options, WindowEvents& events);

private:
    void offer_to_automation(WebKitWebView* view);

    const std::string origin_;
    const Ref<WebKitWebContext> context_;
    bool awaits_automated_view_;
};

/// Hands a text to the function that the view's start script gave.
void post_to_page(WebKitWebView* view, const std::string& text);

}  // namespace pelko::platform
