#include "platform/linux/desktop/indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "base/hash.h"
#include "platform/linux/desktop/session_bus.h"

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

/// An item for a Wayland display, where no application can dock an icon in a tray of the older
/// kind: the toolkit's stand-in for one, which the item makes while no watcher is there, asks a
/// window that it cannot make there. Such an item waits for a watcher instead.
struct WaylandIndicator {
    AppIndicator parent;
};
struct WaylandIndicatorClass {
    AppIndicatorClass parent;
};
G_DEFINE_TYPE(WaylandIndicator, wayland_indicator, APP_INDICATOR_TYPE)

void wayland_indicator_class_init(WaylandIndicatorClass* type) {
    type->parent.fallback = nullptr;
    type->parent.unfallback = nullptr;
}
void wayland_indicator_init(WaylandIndicator*) {}

AppIndicator* new_indicator(const char* id) {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return app_indicator_new(id, id, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // As `app_indicator_new` makes it, with the category by its name.
    return APP_INDICATOR(g_object_new(wayland_indicator_get_type(), "id", id, "category",
                                      "ApplicationStatus", "icon-name", id, nullptr));
}

/// Trays do not tint icons, and nearly all of them are dark.
constexpr uint8_t ink = 0xEE;

bool has_x_tray() {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
    const auto selection = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_get_default_screen());
    return XGetSelectionOwner(gdk_x11_get_default_xdisplay(),
                              gdk_x11_get_xatom_by_name(selection.c_str()));
}

}  // namespace

void IndicatorTray::show(TrayItem item) {
    // One item for the whole run, which registers with the tray's watcher once, and again by
    // itself only when the watcher comes back.
    const bool is_new = !indicator_;
    if (is_new) {
        indicator_.reset(new_indicator(g_get_prgname()));
        menu_ = GTK_MENU(gtk_menu_new());
    }
    update_menu(std::move(item.menu));
    if (is_new) app_indicator_set_menu(indicator_.get(), menu_);
    if (const auto icon = save_icon(item.icon)) {
        app_indicator_set_icon_full(indicator_.get(), icon->c_str(), item.tooltip.c_str());
    }
    app_indicator_set_title(indicator_.get(), item.tooltip.c_str());
    if (is_new) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

void IndicatorTray::update_menu(std::vector<MenuEntry> entries) {
    for (size_t at = 0; at < entries.size(); ++at) {
        MenuEntry& entry = entries[at];
        const bool is_separator = entry.text.empty();
        // Where the menu has a status line more or fewer than before, the entries below stay.
        while (at < shown_.size() && shown_[at].is_separator != is_separator &&
               shown_.size() > entries.size()) {
            remove_entry(at);
        }
        if (at == shown_.size() || shown_[at].is_separator != is_separator) {
            insert_entry(at, is_separator);
        }
        Shown& shown = shown_[at];
        if (is_separator) continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(shown.item));
        if (!label || label != entry.text)
            gtk_menu_item_set_label(GTK_MENU_ITEM(shown.item), entry.text.c_str());
        gtk_widget_set_sensitive(shown.item, entry.action != nullptr);
        *shown.action = std::move(entry.action);
    }
    while (shown_.size() > entries.size()) remove_entry(shown_.size() - 1);
}

void IndicatorTray::insert_entry(size_t at, bool is_separator) {
    GtkWidget* item = is_separator ? gtk_separator_menu_item_new() : gtk_menu_item_new();
    auto action = std::make_shared<std::function<void()>>();
    // The action may change the menu, so it runs after the item's own signal has ended.
    if (!is_separator) {
        on_signal(item, "activate", [action] {
            if (*action) on_event_loop(*action);
        });
    }
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item, int(at));
    gtk_widget_show(item);
    shown_.insert(shown_.begin() + ptrdiff_t(at), {item, is_separator, std::move(action)});
}

void IndicatorTray::remove_entry(size_t at) {
    gtk_widget_destroy(shown_[at].item);
    shown_.erase(shown_.begin() + ptrdiff_t(at));
}

bool IndicatorTray::is_displayed() const {
    const auto bus = session_bus();
    return (bus && is_service_running(bus.get(), "org.kde.StatusNotifierWatcher")) || has_x_tray();
}

Result<Path> IndicatorTray::save_icon(const TemplateIcon& icon) {
    if (!icons_)
        icons_.emplace(
            TRY(files::TemporaryFolder::create("pelko-tray-", g_get_user_runtime_dir())));
    std::string pixels;
    for (uint8_t alpha : icon.alpha) pixels.append(3, char(ink)).push_back(char(alpha));

    // Trays remember a picture by its name, so each picture has its own.
    const Path path = icons_->path() / fmt::format("{:x}.png", siphash13(pixels));
    if (files::exists(path)) return path;
    const Ref<GdkPixbuf> picture(
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(pixels.data()), GDK_COLORSPACE_RGB,
                                 true, 8, icon.side, icon.side, icon.side * 4, nullptr, nullptr));
    if (!gdk_pixbuf_save(picture.get(), path.c_str(), "png", nullptr, nullptr))
        return fail("not saved");
    return path;
}

}  // namespace pelko::platform
