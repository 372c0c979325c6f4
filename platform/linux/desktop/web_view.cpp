/*
 * Shows our pages in WebKit views and carries data between them and the window's events.
 * `WebContext` registers the origin's scheme once for its views; `create_view` then ties a view to
 * its `WindowEvents`, so that page requests reach `on_request` and script messages reach
 * `on_message`. In the other direction, `post_to_page` calls the function that the start script
 * installed. The events are kept by bare pointer and reference, so they must outlive the view's
 * use of them. A view is fully connected before its page starts to load.
 */
#include "platform/linux/desktop/web_view.h"

#include "base/log.h"

namespace pelko::platform {
namespace {

// The scheme's handler is shared by the context's views and gets only the request, so the events
// are found through the view, under this key.
constexpr const char* events_key = "pelko-window-events";
// Must match the name after `messageHandlers` in the start script frame.
constexpr const char* message_handler = "pelko";

/// Surrounds a window's start script with its two ways across.
constexpr std::string_view start_script_frame = R"((() => {{
  const postToShell = (text) => webkit.messageHandlers.pelko.postMessage(text);
  Object.defineProperty(window, "__receiveFromShell", {{ value: (() => {{ {} }})() }});
}})();)";

// Nothing for a method other than POST, but an empty text for a POST without a body, so the
// receiver can tell the two apart.
std::optional<std::string> posted_body(WebKitURISchemeRequest* request) {
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) return {};
    std::string body;
    const Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    char chunk[64 << 10];
    gssize count = 0;
    while (stream &&
           (count = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr)) > 0) {
        body.append(chunk, count);
    }
    return body;
}

void finish_request(WebKitURISchemeRequest* request, PageResponse answer, const char* origin) {
    // WebKit may read the stream after this function has returned, so the text moves to the heap
    // and is deleted with the last reference to the bytes. `bytes` holds one until the end here,
    // which keeps `body->size()` valid below.
    auto* body = new std::string(std::move(answer.body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](void* kept) { delete static_cast<std::string*>(kept); },
        body);
    const Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const Ref<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), gint64(body->size())));

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    // Takes over `headers`, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_request(WebKitURISchemeRequest* request, void* origin) {
    auto* view = G_OBJECT(webkit_uri_scheme_request_get_web_view(request));
    auto& events = *static_cast<WindowEvents*>(g_object_get_data(view, events_key));
    auto answer = events.on_request(
        {.address = webkit_uri_scheme_request_get_uri(request), .body = posted_body(request)});
    if (answer) return finish_request(request, *std::move(answer), static_cast<char*>(origin));

    // A refusal reaches the page as a failed load, not as a response with a status.
    g_autoptr(GError) error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
}

Ref<WebKitUserContentManager> connect_scripts(const std::string& origin, std::string_view script,
                                              WindowEvents& events) {
    Ref<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    const std::string our_pages = origin + "/*";
    const char* allowed[] = {our_pages.c_str(), nullptr};
    // The frame is a format pattern: doubled braces come out single, and the lone pair takes the
    // script. What the script returns becomes `__receiveFromShell`, and it can call `postToShell`.
    // It runs at document start, before the page's own scripts, and only in the top frame of pages
    // under our origin.
    g_autoptr(WebKitUserScript) start = webkit_user_script_new(
        fmt::format(start_script_frame, script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(manager.get(), start);

    // Connected before the handler is registered, so that no message can come unheard. Values
    // other than strings are dropped.
    on_signal(manager.get(), "script-message-received", [&events](WebKitJavascriptResult* message) {
        JSCValue* value = webkit_javascript_result_get_js_value(message);
        if (jsc_value_is_string(value)) events.on_message(take_text(jsc_value_to_string(value)));
    });
    webkit_user_content_manager_register_script_message_handler(manager.get(), message_handler);
    return manager;
}

// The view points into the decision's request, so it must be used while the decision lives.
std::string_view navigation_target(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

void confine_to(const std::string& origin, WebKitWebView* view) {
    on_signal(view, "decide-policy",
              [ours = origin + '/'](WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
                  const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE ||
                                       (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                                        navigation_target(decision).starts_with(ours));
                  if (!allowed) webkit_policy_decision_ignore(decision);
                  return !allowed;
              });
}

/// A browser's menu (back, reload, open link) has no place here; that of text has.
void limit_context_menu(WebKitWebView* view) {
    // True suppresses the menu.
    on_signal(view, "context-menu", [](WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit) {
        return !webkit_hit_test_result_context_is_editable(hit) &&
               !webkit_hit_test_result_context_is_selection(hit);
    });
}

constexpr const char* usual_drawing_key = "pelko-usual-drawing";

/// Where no compositor runs, the toolkit's accelerated drawing redraws of an uncovered part of a
/// window only what also lies in that part's upside-down copy, and leaves the rest grey, as where
/// a panel or a tooltip was. The main window is opaque, so it can change ways with the screen.
void suit_drawing_to_screen(GdkScreen* screen, WebKitWebView* view) {
    // The parameters stand in the order of a "composited-changed" handler, the screen first and
    // the user data last, so this serves both as a direct call and as the signal's handler.
    const auto usual = WebKitHardwareAccelerationPolicy(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), usual_drawing_key)));
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(view),
        gdk_screen_is_composited(screen) ? usual : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void follow_compositing(WebKitWebView* view) {
    // Read before the first `suit_drawing_to_screen`, which may overwrite the setting with NEVER;
    // the way back to acceleration would then be lost.
    const auto usual =
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
    g_object_set_data(G_OBJECT(view), usual_drawing_key, GINT_TO_POINTER(int(usual)));
    GdkScreen* screen = gdk_screen_get_default();
    suit_drawing_to_screen(screen, view);
    // The screen outlives the view, so the connection is tied to the view and ends with it.
    g_signal_connect_object(screen, "composited-changed", G_CALLBACK(suit_drawing_to_screen), view,
                            G_CONNECT_DEFAULT);
}

void reload_after_crash(WebKitWebView* view) {
    on_signal(view, "web-process-terminated", [view](WebKitWebProcessTerminationReason) {
        log_line("pelko: a window's page ended unexpectedly and is loaded again");
        webkit_web_view_reload(view);
    });
}

}  // namespace

WebContext::WebContext(const DesktopOptions& options)
    : origin_(options.origin),
      context_(webkit_web_context_new()),
      awaits_automated_view_(options.allow_automation) {
    const std::string scheme = origin_.substr(0, origin_.find(':'));
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_request,
                                           g_strdup(origin_.c_str()), g_free);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    // Lets the pages count as a secure context, which some web features require; the next call
    // lets scripts make cross-origin requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_automation_allowed(context_.get(), options.allow_automation);
}

WebKitWebView* WebContext::create_view(const WindowOptions& options, WindowEvents& events) {
    // True for the first view made when automation is allowed, and false for those after it.
    const bool automated = std::exchange(awaits_automated_view_, false);
    const auto scripts = connect_scripts(origin_, options.start_script, events);
    // These properties can be set only while the view is constructed. The view keeps its own
    // reference to the scripts.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                   //
                                     "web-context", context_.get(),          //
                                     "user-content-manager", scripts.get(),  //
                                     "is-controlled-by-automation", gboolean(automated), nullptr));
    // Must come before the load, as `serve_request` uses the pointer without a check.
    g_object_set_data(G_OBJECT(view), events_key, &events);
    confine_to(origin_, view);
    limit_context_menu(view);
    reload_after_crash(view);
    if (automated) offer_to_automation(view);

    const auto [red, green, blue] = options.background;
    // Colour parts go from 0..255 to 0..1. Views other than the main window's get alpha 0, so that
    // the background painted on their window shows through.
    const GdkRGBA background{red / 255.0, green / 255.0, blue / 255.0,
                             options.role == WindowRole::Main ? 1.0 : 0.0};
    webkit_web_view_set_background_color(view, &background);
    if (options.role == WindowRole::Main) {
        follow_compositing(view);
    } else if (!gdk_screen_is_composited(gdk_screen_get_default())) {
        // A panel is cut to the outline of its page where no compositor runs, and the toolkit's
        // accelerated drawing shows only what also lies in the outline's upside-down copy. Drawn
        // without it, a view cannot be transparent, so a panel that is made on a composited screen
        // is accelerated. Neither way can be left later.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_web_view_load_uri(view, fmt::format("{}/{}", origin_, options.page).c_str());
    return view;
}

void WebContext::offer_to_automation(WebKitWebView* view) {
    on_signal(context_.get(), "automation-started", [view](WebKitAutomationSession* session) {
        g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
        webkit_automation_session_set_application_info(session, info);
        // An automation session asks for a view to drive, and gets the existing one instead of a
        // new one.
        on_signal(session, "create-web-view", [view] { return view; });
    });
}

// The text travels as a named argument and not as part of the script, so quotes and line breaks
// need no escaping. Invalid UTF-8 is replaced first, since a GVariant string must be valid. The
// `?.` drops the message quietly where the page has no receiver, and no callback is given, so the
// caller does not learn of it.
void post_to_page(WebKitWebView* view, const std::string& text) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(
        &arguments, "text",
        g_variant_new_take_string(g_utf8_make_valid(text.data(), gssize(text.size()))));
    webkit_web_view_call_async_javascript_function(view, "window.__receiveFromShell?.(text)", -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

}  // namespace pelko::platform
