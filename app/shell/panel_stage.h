#pragma once

#include <string>
#include <vector>

#include "app/shell/main_window.h"
#include "platform/desktop.h"

namespace pelko::shell {

platform::WindowOptions edge_window_options();
platform::WindowOptions popout_window_options();

/// Where the edge tab and the popout stand, and whether they show. For the event loop's thread.
class PanelStage {
public:
    PanelStage(platform::Desktop& desktop, MainWindow& main, platform::Panel& edge,
               platform::Panel& popout);

    /// Moves the panels where they belong, and brings back an edge tab that should be showing.
    void place_shell_windows();

    void show_edge();
    void hide_edge();

    /// Shows the popout on the user's workspace, and describes how that went for the log.
    std::string show_popout();
    void hide_popout();
    void give_popout_keyboard() { popout_.panel.take_keyboard(); }

    /// The areas of a panel, by its window's label, that take clicks.
    void set_hit_rects(std::string_view label, std::vector<platform::Rect> rects);
    /// The areas of a panel that its page draws.
    void set_drawn_rects(std::string_view label, const std::vector<platform::Rect>& rects);
    /// Whether a press at that point of the screen lands on either panel.
    bool is_hit(platform::Point point) const {
        return edge_.is_hit(point) || popout_.is_hit(point);
    }

private:
    struct Staged {
        platform::Panel& panel;
        bool shown = false;
        std::vector<platform::Rect> hit_rects;
        /// The whole panel takes presses until its page says where they belong.
        bool whole = false;

        bool is_hit(platform::Point point) const;
    };

    /// Null for a label that is neither panel's.
    Staged* staged(std::string_view label);
    /// Tries each way that the desktop offers, until one has worked.
    void bring_popout_to_active_space();
    /// The desktop, the popout's kind of window and its place, and what lies in front, for the
    /// log.
    std::string describe_popout(bool reapplied) const;
    std::optional<bool> is_frontmost_full_screen() const;

    platform::Screen& screen_;
    MainWindow& main_;
    Staged edge_;
    Staged popout_;
};

}  // namespace pelko::shell
