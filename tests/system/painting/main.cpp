// Shows a page in a web view that paints afresh as a panel's does on a Wayland compositor with
// layers, and counts how often it does, as its standard input asks, one command a line:
//   areas X Y W H [X Y W H ...]   the areas that the page marks now, in the view's points
//   run SCRIPT                    runs the script in the page
//   count                         how often the view has painted afresh so far
// Each is answered with a line: "done", or the count. Usage: pelko-painting PAGE, a file of HTML,
// with WEBKIT_DISABLE_COMPOSITING_MODE=1, as a panel's view is drawn where it keeps what it drew.
// The view fills a window of 456 × 720 points that the compositor keeps at that size.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/desktop/fresh_painting.h"
#include "platform/linux/desktop/glib_support.h"

namespace {

using pelko::platform::FreshPainting;
using pelko::platform::Rect;

struct Probe {
    WebKitWebView* view;
    FreshPainting& painting;
    /// Painting afresh gives the view a point less than its width, and then its width again.
    int width = 0;
    int painted = 0;
};

void answer(const std::string& line, Probe& probe) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "areas") {
        std::vector<Rect> areas;
        for (Rect area; words >> area.x >> area.y >> area.width >> area.height;)
            areas.push_back(area);
        probe.painting.follow(areas);
        std::cout << "done" << std::endl;
    } else if (command == "run") {
        std::string script;
        std::getline(words >> std::ws, script);
        webkit_web_view_evaluate_javascript(probe.view, script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        std::cout << "done" << std::endl;
    } else if (command == "count") {
        std::cout << probe.painted << std::endl;

    } else {
        std::cerr << "pelko-painting: no command " << command << "\n";
        gtk_main_quit();
    }
}

gboolean read_command(GIOChannel* input, GIOCondition, void* stored) {
    g_autofree char* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(input, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    answer(std::string(line, length).substr(0, std::string(line, length).find('\n')),
           *static_cast<Probe*>(stored));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::cerr << "usage: pelko-painting PAGE\n";
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Painting");
    gtk_widget_set_size_request(window, 456, 720);
    // A window of one size only floats, where a tiling compositor would give it all of the screen.
    gtk_window_set_resizable(GTK_WINDOW(window), false);
    if (GdkVisual* clear = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, clear);
    gtk_widget_set_app_paintable(window, true);

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    FreshPainting painting(view);
    Probe probe{view, painting};
    pelko::platform::on_signal(view, "size-allocate", [&probe](GdkRectangle* place) {
        if (place->width == probe.width - 1) {
            ++probe.painted;
        } else {
            probe.width = place->width;
        }
    });
    g_autofree char* page = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(view, page);
    gtk_widget_show_all(window);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), read_command, &probe);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
