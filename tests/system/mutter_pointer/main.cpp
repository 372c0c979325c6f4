// Moves and presses the pointer of a headless mutter through its remote desktop, as its standard
// input says, one command a line, until that ends:
//   move X Y      the pointer to that point of the screen
//   press | release | click     the left button
// and says "done" on standard output after each. Usage: pelko-mutter-pointer BUS, the address of
// the session bus that mutter serves; it runs as mutter's user, whom alone that bus lets in. It
// says on standard error why it cannot, ending with status 1.
//
// Its presses reach mutter as a user's do, wherever they fall: on the compositor's own background
// too, which no X11 or Wayland client hears of.

#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* session_interface = "org.gnome.Mutter.RemoteDesktop.Session";
/// Farther than any screen, so that a move from there starts at its top left corner.
constexpr double beyond_the_screen = 100000;

struct Pointer {
    GDBusConnection* bus = nullptr;
    std::string session;

    /// Calls a method of the session, or of the remote desktop itself when `path` is given.
    GVariant* call(const char* method, GVariant* arguments, const char* path = nullptr) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, service, path ? path : session.c_str(), path ? service : session_interface, method,
            arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            std::cerr << method << ": " << error->message << "\n";
            std::exit(1);
        }
        return reply;
    }

    void move_by(double dx, double dy) {
        g_variant_unref(call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy)));
    }

    void button(bool down) {
        g_variant_unref(call("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, down)));
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pelko-mutter-pointer BUS\n";
        return 1;
    }
    GError* error = nullptr;
    Pointer pointer;
    pointer.bus = g_dbus_connection_new_for_address_sync(
        argv[1],
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!pointer.bus) {
        std::cerr << "cannot reach mutter's bus: " << error->message << "\n";
        return 1;
    }
    GVariant* created = pointer.call("CreateSession", nullptr, "/org/gnome/Mutter/RemoteDesktop");
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    pointer.session = path;
    g_variant_unref(created);
    g_variant_unref(pointer.call("Start", nullptr));

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            double x = 0, y = 0;
            words >> x >> y;
            // Only relative moves need no screen cast of the session's own.
            pointer.move_by(-beyond_the_screen, -beyond_the_screen);
            pointer.move_by(x, y);
        } else if (command == "press" || command == "release") {
            pointer.button(command == "press");
        } else if (command == "click") {
            pointer.button(true);
            pointer.button(false);
        } else {
            std::cerr << "unknown command: " << line << "\n";
            return 1;
        }
        std::cout << "done" << std::endl;
    }
    g_variant_unref(pointer.call("Stop", nullptr));
    return 0;
}
