// Writes what kwin shows on all its screens to a file, as its pixels row by row, four bytes each
// in the order blue, green, red, alpha, and prints "WIDTH HEIGHT STRIDE" on standard output.
// Usage: pelko-kwin-screenshot FILE, on the session bus that kwin serves. Kwin hands the picture
// over only through a pipe that its caller gives it, which no command-line tool of the bus does,
// and only to a program that one of Plasma's desktop files names, unless its permission checks
// are off. It says on standard error why it cannot, ending with status 1.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& why) {
    std::cerr << "pelko-kwin-screenshot: " << why << "\n";
    return 1;
}

/// The unsigned number of that name in kwin's answer, or 0.
unsigned member(GVariant* results, const char* name) {
    guint32 value = 0;
    g_variant_lookup(results, name, "u", &value);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pelko-kwin-screenshot FILE\n";
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail(error->message);
    int ends[2];
    if (pipe(ends) != 0) return fail("no pipe");
    GUnixFDList* handed = g_unix_fd_list_new_from_array(&ends[1], 1);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureWorkspace", g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, -1, handed, nullptr, nullptr, &error);
    // Kwin writes the picture after it answers, and closes its end once it has.
    g_object_unref(handed);
    if (!reply) return fail(error->message);
    GVariant* results = g_variant_get_child_value(reply, 0);

    std::ofstream file(argv[1], std::ios::binary);
    char buffer[1 << 16];
    for (ssize_t read_now; (read_now = read(ends[0], buffer, sizeof buffer)) > 0;)
        file.write(buffer, read_now);
    std::cout << member(results, "width") << " " << member(results, "height") << " "
              << member(results, "stride") << "\n";
    return file ? 0 : fail("the file could not be written");
}
