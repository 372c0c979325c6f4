#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.h"
#include "platform/desktop_services.h"
#include "platform/linux/desktop/glib_support.h"

struct _AppIndicator;

namespace pelko::platform {

/// A status notifier item, which falls back to the older X tray where a desktop has only that.
class IndicatorTray : public Tray {
public:
    void show(TrayItem item) override;
    bool is_displayed() const override;

private:
    /// An entry of the menu as it stands, whose action a click runs.
    struct Shown {
        GtkWidget* item;  ///< The menu's.
        bool is_separator;
        std::shared_ptr<std::function<void()>> action;
    };

    Result<Path> save_icon(const TemplateIcon& icon);
    /// Changes the menu that the tray shows in place, so that the tray keeps it, and an entry that
    /// stays keeps its id: a menu of its own would make the tray read it all again, and a click on
    /// an entry of the old one would reach nothing.
    void update_menu(std::vector<MenuEntry> entries);
    void insert_entry(size_t at, bool is_separator);
    void remove_entry(size_t at);

    /// The tray reads icons from files.
    std::optional<files::TemporaryFolder> icons_;
    Ref<_AppIndicator> indicator_;
    /// The indicator's.
    GtkMenu* menu_ = nullptr;
    std::vector<Shown> shown_;
};

}  // namespace pelko::platform
