#include "platform/desktop.h"

#include <glib-unix.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>

#include "base/stop_signals.h"
#include "base/text.h"
#include "platform/linux/desktop/bus_notifier.h"
#include "platform/linux/desktop/indicator_tray.h"
#include "platform/linux/desktop/layer_panel.h"
#include "platform/linux/desktop/layer_screen.h"
#include "platform/linux/desktop/shortcut_route.h"
#include "platform/linux/desktop/single_instance.h"
#include "platform/linux/desktop/toolkit_panels.h"
#include "platform/linux/desktop/x11_backdrop.h"
#include "platform/linux/desktop/x11_panel.h"
#include "platform/linux/desktop/x11_screen.h"

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

constexpr int icon_size_pixels = 128;

/// Without a loader for SVG the windows keep the desktop's default icon.
void set_default_icon(const std::string& svg) {
    const Ref<GInputStream> stream(
        g_memory_input_stream_new_from_data(svg.data(), gssize(svg.size()), nullptr));
    const Ref<GdkPixbuf> icon(gdk_pixbuf_new_from_stream_at_scale(
        stream.get(), icon_size_pixels, icon_size_pixels, true, nullptr, nullptr));
    if (icon) gtk_window_set_default_icon(icon.get());
}

/// Only X11 and Wayland compositors with layers let an application place its panels.
enum class PanelSystem { Unplaced, X11, Layers };

PanelSystem panel_system() {
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) return PanelSystem::X11;
    if (GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported()) return PanelSystem::Layers;
    return PanelSystem::Unplaced;
}

/// A Wayland compositor without layers, such as GNOME's, places no client's panels, but it runs
/// XWayland, where windows place themselves. There the whole application is an X11 one: its web
/// views draw for the one display that GTK starts with, so the panels cannot be X11 windows beside
/// a Wayland main window. One who names a backend of GTK's keeps it.
void choose_window_system() {
    const bool beside_xwayland = std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY");
    if (std::getenv("GDK_BACKEND") || !beside_xwayland) return;
    if (!compositor_has_layers()) gdk_set_allowed_backends("x11,wayland");
}

class ToolkitDesktop : public Desktop {
public:
    explicit ToolkitDesktop(const DesktopOptions& options)
        : identifier_(options.identifier), panels_(panel_system()), web_(options) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                     nullptr);
        set_default_icon(options.icon_svg);
        for (const int signal : stopping_signals) {
            if (is_kept_past_hang_up(signal)) continue;
            stop_sources_.push_back(g_unix_signal_add(
                signal,
                [](void* desktop) -> gboolean {
                    static_cast<ToolkitDesktop*>(desktop)->stop();
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
    }

    ~ToolkitDesktop() override {
        for (const unsigned source : stop_sources_) g_source_remove(source);
    }

    bool claim_single_instance(const std::vector<std::string>& arguments,
                               SecondStartHandler on_second_start) override {
        bus_name_ = claim_bus_name(identifier_, arguments, std::move(on_second_start));
        return bus_name_ != nullptr;
    }

    Window& open_window(const WindowOptions& options, WindowEvents& events) override {
        if (options.role != WindowRole::Main && panels_ == PanelSystem::Layers) {
            return *windows_.emplace_back(std::make_unique<LayerPanel>(
                web_, options, events, [this](Point point) { report_press(point); }));
        }
        if (options.role != WindowRole::Main) {
            auto& panel = *windows_.emplace_back(std::make_unique<X11Panel>(web_, options, events));
            // Through XWayland, presses on the Wayland compositor's own windows and on its bare
            // desktop reach no X11 window of another.
            if (options.role == WindowRole::PopoutPanel && std::getenv("WAYLAND_DISPLAY")) {
                const auto report = [this](Point point) { report_press(point); };
                hear_presses_elsewhere(panel.widget(), report);
                if (X11Backdrop::is_possible())
                    backdrop_ = std::make_unique<X11Backdrop>(panel.widget(), report);
            }
            return panel;
        }
        auto& main = *windows_.emplace_back(std::make_unique<ToolkitWindow>(web_, options, events));
        on_signal(main.widget(), "focus-in-event", [this](GdkEvent*) {
            report_activation();
            return false;
        });
        // X11 reports every press on the screen; Wayland only those on our own windows, and the
        // main window does not know where it lies.
        if (panels_ == PanelSystem::Layers) {
            on_signal(main.widget(), "button-press-event", [this](GdkEvent*) {
                report_press(somewhere);
                return false;
            });
        }
        return main;
    }

    void listen(DesktopEvents& events) override {
        events_ = &events;
        notifier_ = BusNotifier::connect([this] { report_activation(); });
        if (panels_ == PanelSystem::X11) screen_ = std::make_unique<X11Screen>(events);
        if (panels_ == PanelSystem::Layers) screen_ = std::make_unique<LayerScreen>(events);

        shortcuts_ = open_shortcuts(events, identifier_);
    }

    Screen* screen() override { return screen_.get(); }
    Tray* tray() override { return &tray_; }
    Notifier* notifier() override { return notifier_.get(); }
    Shortcuts* shortcuts() override { return shortcuts_.get(); }
    Speech* speech() override { return nullptr; }

    // A task bar lists the windows that are showing; there is no more to an application's presence.
    void set_presence(Presence) override {}
    void haptic_tap() override {}

    void post(Job job) override { on_event_loop(std::move(job)); }

    void show_error(const std::string& title, const std::string& message) override {
        if (stopping_) return;
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", title.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        // A loop of our own, which a stop signal ends as it ends the application's.
        const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
            g_main_loop_new(nullptr, false), &g_main_loop_unref);
        on_signal(dialog, "response", [&loop](int) { g_main_loop_quit(loop.get()); });
        // Closed by its window's button, the dialog stays until it is destroyed below, once.
        on_signal(dialog, "delete-event", [](GdkEvent*) { return true; });
        gtk_widget_show(dialog);
        dialog_loop_ = loop.get();
        g_main_loop_run(loop.get());
        dialog_loop_ = nullptr;
        gtk_widget_destroy(dialog);
    }

    void show_message(const std::string& title, const std::string& message) override {
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                   GTK_BUTTONS_OK, "%s", title.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        on_signal(dialog, "response", [dialog](int) { gtk_widget_destroy(dialog); });
        gtk_widget_show(dialog);
    }

    void ask(const std::string& title, const std::string& message, const std::string& confirm,
             const std::string& other, std::function<void(bool confirmed)> answer) override {
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                   GTK_BUTTONS_NONE, "%s", title.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), other.c_str(), GTK_RESPONSE_REJECT,
                               confirm.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        on_signal(dialog, "response", [dialog, answer = std::move(answer)](int response) {
            answer(response == GTK_RESPONSE_ACCEPT);
            gtk_widget_destroy(dialog);
        });
        gtk_widget_show(dialog);
    }

    void run() override {
        if (!stopping_) gtk_main();
        events_ = nullptr;
    }
    void quit() override { on_event_loop(gtk_main_quit); }

private:
    /// Ends the loop that runs: a dialog's, or else the application's. One that comes before any
    /// loop runs ends the first at once.
    void stop() {
        stopping_ = true;
        if (dialog_loop_) {
            g_main_loop_quit(dialog_loop_);
        } else if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    void report_activation() {
        if (events_) events_->on_activated();
    }
    void report_press(Point point) {
        if (events_) events_->on_press(point);
    }

    const std::string identifier_;
    const PanelSystem panels_;
    std::vector<unsigned> stop_sources_;
    /// A stop signal came: no loop runs any more.
    bool stopping_ = false;
    GMainLoop* dialog_loop_ = nullptr;
    DesktopEvents* events_ = nullptr;
    Ref<GApplication> bus_name_;
    WebContext web_;
    /// Before the windows, as it follows the popout until the popout goes.
    std::unique_ptr<X11Backdrop> backdrop_;
    std::vector<std::unique_ptr<ToolkitWindow>> windows_;
    IndicatorTray tray_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<Shortcuts> shortcuts_;
};

}  // namespace

Result<std::unique_ptr<Desktop>> open_desktop(DesktopOptions options) {
    g_set_prgname(text::ascii_lower(options.name).c_str());
    g_set_application_name(options.name.c_str());
    choose_window_system();
    if (!gtk_init_check(nullptr, nullptr)) return fail("There is no display to open a window on.");
    setlocale(LC_NUMERIC,
              "C");  // GTK has just taken the user's, and our files have a decimal point.
    return std::make_unique<ToolkitDesktop>(options);
}

}  // namespace pelko::platform
