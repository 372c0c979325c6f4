/*
 * Reports presses, monitor changes and workspace switches on an X display, and looks up the active
 * window on request. Changes arrive in two ways: by GDK's screen signals, and as raw X events that
 * the tap hands to `on_event`, which turns them into calls on `DesktopEvents`. The constructor has
 * to ask X for those raw events, since the tap sees only what the connection has selected.
 * `frontmost` asks the server anew at each call and allows for a window that vanishes meanwhile.
 */
#include "platform/linux/desktop/x11_screen.h"

#include "base/files.h"
#include "base/utility.h"
#include "platform/linux/desktop/glib_support.h"
#include "platform/linux/desktop/toolkit_panels.h"

// After our own headers: Xlib takes common words for its macros.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

/// X reports a turn of the wheel as a press of one of these buttons.
constexpr int first_wheel_button = 4;
// Buttons 4 and 5 scroll up and down, 6 and 7 sideways.
constexpr int last_wheel_button = 7;

Atom atom(const char* name) {
    return gdk_x11_get_xatom_by_name(name);
}

std::optional<unsigned long> number_property(::Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(gdk_x11_get_default_xdisplay(), window, atom(name), 0, 1, false,
                       AnyPropertyType, &type, &format, &count, &remaining, &data);
    const Finally release([&] { XFree(data); });
    if (format != 32 || count == 0) return std::nullopt;
    // Xlib hands out 32-bit properties as an array of `long`, even where a `long` has 64 bits,
    // hence this cast.
    return *reinterpret_cast<unsigned long*>(data);
}

std::optional<std::string> window_class(::Window window) {
    XClassHint hint{};
    if (!XGetClassHint(gdk_x11_get_default_xdisplay(), window, &hint)) return std::nullopt;
    std::string name = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

std::optional<std::vector<Rect>> frame_of(::Window window) {
    const Ref<GdkWindow> foreign(
        gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window));
    if (!foreign) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(foreign.get(), &frame);
    return std::vector{from_toolkit(frame)};
}

Point pointer_position() {
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkRectangle point{};
    gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
    const Rect on_screen = from_toolkit(point);
    return {on_screen.x, on_screen.y};
}

/// Raw events arrive whichever window is pressed, and take nothing away from it.
void select_raw_presses(Display* display) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, gdk_x11_get_default_root_xwindow(), &mask, 1);
}

}  // namespace

X11Screen::X11Screen(DesktopEvents& events)
    : events_(events), tap_(std::bind_front(&X11Screen::on_event, this)) {
    Display* display = gdk_x11_get_default_xdisplay();
    int first_event = 0, first_error = 0;
    // Without the extension `input_extension_` stays 0, which no extension's event carries, so
    // presses go unreported.
    if (XQueryExtension(display, "XInputExtension", &input_extension_, &first_event,
                        &first_error)) {
        select_raw_presses(display);
    }
    GdkWindow* root = gdk_get_default_root_window();
    // Setting the events replaces the whole mask, so what GDK already listens for on the root is
    // kept in it.
    gdk_window_set_events(root,
                          GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    on_signal(gdk_screen_get_default(), "monitors-changed",
              [&events] { events.on_screens_changed(); });
    on_signal(gdk_screen_get_default(), "composited-changed",
              [&events] { events.on_compositing_changed(); });
}

void X11Screen::on_event(const XEvent& event) {
    const XGenericEventCookie& input = event.xcookie;
    if (event.type == PropertyNotify) {
        // The work area also changes when a dock comes, goes or grows while the monitors stay as
        // they are.
        if (event.xproperty.atom == atom("_NET_WORKAREA")) events_.on_screens_changed();
        if (event.xproperty.atom == atom("_NET_CURRENT_DESKTOP")) events_.on_space_changed();
    } else if (event.type == GenericEvent && input.extension == input_extension_ &&
               input.evtype == XI_RawButtonPress && input.data) {
        const int button = static_cast<const XIRawEvent*>(input.data)->detail;
        // Buttons 1 to 3 and those from 8 on count as presses. The place is where the pointer is
        // now, as it is not read from the event.
        if (button < first_wheel_button || button > last_wheel_button)
            events_.on_press(pointer_position());
    }
}

std::optional<FrontmostApplication> X11Screen::frontmost() const {
    // The window may be gone before we have asked about it.
    GdkDisplay* display = gdk_display_get_default();
    // Without the trap, GDK would end the program on the X error that a vanished window causes.
    // The pop runs on every way out, the early return included.
    gdk_x11_display_error_trap_push(display);
    const Finally pop([&] { gdk_x11_display_error_trap_pop_ignored(display); });

    const ::Window active =
        number_property(gdk_x11_get_default_root_xwindow(), "_NET_ACTIVE_WINDOW").value_or(0);
    // A stored 0 means that no window is active, the same as a missing property.
    if (!active) return std::nullopt;
    FrontmostApplication application{.pid = number_property(active, "_NET_WM_PID"),
                                     .name = window_class(active),
                                     .windows = frame_of(active)};
    // Process 4242 is looked up at `/proc/4242/exe`. If the link cannot be read, the path stays
    // unset and the rest is still returned.
    if (application.pid) {
        const auto program = files::read_link(fmt::format("/proc/{}/exe", *application.pid));
        if (program) application.path = *program;
    }
    return application;
}

std::string X11Screen::window_manager() const {
    // GDK reads the name that the window manager gives its check window, and says "unknown"
    // where there is none.
    return gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
}

}  // namespace pelko::platform
