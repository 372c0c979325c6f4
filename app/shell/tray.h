#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/main_window.h"
#include "app/shell/updates.h"
#include "core/records/app_state.h"
#include "platform/desktop.h"

namespace pelko::shell {

struct TrayTitle {
    std::vector<std::string> lines;
    bool needs_you = false;
    bool operator==(const TrayTitle&) const = default;
};

/// Counts the cards that need the user and the chats that work, but not those that agents started.
TrayTitle tray_title(const AppState& state);

/// A ring, which opens around a dot while something needs the user.
platform::TemplateIcon draw_tray_icon(bool needs_you);

/// Our item in the tray. Any thread may call it.
class TrayMenu {
public:
    TrayMenu(platform::Desktop& desktop, MainWindow& main, Updates& updates)
        : desktop_(desktop), main_(main), updates_(updates) {}

    /// Touches the item only when the title differs from the last one.
    void show(TrayTitle title);
    /// Builds the item again, as the update's progress changed its menu.
    void refresh();

private:
    void apply_tray(std::string tooltip);
    std::vector<platform::MenuEntry> build_tray_menu() const;

    platform::Desktop& desktop_;
    MainWindow& main_;
    Updates& updates_;
    std::optional<TrayTitle> title_;  ///< The event loop's.
};

}  // namespace pelko::shell
