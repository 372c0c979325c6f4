#include "platform/linux/desktop/indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "base/hash.h"
#include "platform/linux/desktop/session_bus.h"

// After our own headers: Xlib takes common words for its macros.
#include <gdk/gdkx.h>

namespace pelko::platform {
namespace {

/// Trays do not tint icons, and nearly all of them are dark.
constexpr uint8_t ink = 0xEE;

GtkWidget* menu_item(MenuEntry entry) {
    if (entry.text.empty()) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.action != nullptr);
    // The action may replace the menu, so it runs after the item's own signal has ended.
    if (entry.action)
        on_signal(item, "activate", [action = entry.action] { on_event_loop(action); });
    return item;
}

GtkMenu* build_menu(std::vector<MenuEntry> entries) {
    GtkWidget* menu = gtk_menu_new();
    for (auto& entry : entries)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(std::move(entry)));
    gtk_widget_show_all(menu);
    return GTK_MENU(menu);
}

bool has_x_tray() {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
    const auto selection = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_get_default_screen());
    return XGetSelectionOwner(gdk_x11_get_default_xdisplay(),
                              gdk_x11_get_xatom_by_name(selection.c_str()));
}

}  // namespace

void IndicatorTray::show(TrayItem item) {
    if (!indicator_) {
        indicator_.reset(app_indicator_new(g_get_prgname(), g_get_prgname(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    }
    app_indicator_set_menu(indicator_.get(), build_menu(std::move(item.menu)));
    if (const auto icon = save_icon(item.icon)) {
        app_indicator_set_icon_full(indicator_.get(), icon->c_str(), item.tooltip.c_str());
    }
    app_indicator_set_title(indicator_.get(), item.tooltip.c_str());
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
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
