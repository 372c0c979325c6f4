#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell/page.h"
#include "base/runtime.h"
#include "platform/desktop.h"

namespace pelko::shell {

platform::WindowOptions main_window_options();

/// When the main window shows and hides. Any thread may call it.
class MainWindow {
public:
    MainWindow(platform::Desktop& desktop, Page& page) : desktop_(desktop), page_(page) {}

    /// Brings the window forward, and overrides a hiding that is under way.
    void show();
    /// The same, at a route if one is given. Before the page is ready, the newest route waits for
    /// it.
    void show_at(std::optional<std::string> route);

    /// The page has drawn itself. The window shows unless it may stay hidden and no route waits.
    void on_page_ready(bool may_stay_hidden);

    /// Hides the window soon; one that fills the screen leaves full screen first.
    void schedule_hide();

    platform::Presence presence() const { return presence_; }
    bool is_fullscreen() const { return page_.window().is_fullscreen(); }

private:
    void leave_fullscreen();
    void hide_unless_overridden(uint64_t generation);

    platform::Desktop& desktop_;
    Page& page_;

    std::mutex mutex_;
    uint64_t generation_ = 0;  ///< Counts shows and hides, so that the newest wins.
    std::atomic<platform::Presence> presence_ = platform::Presence::Accessory;
    bool page_ready_ = false;
    std::optional<std::string> pending_route_;

    TaskGroup tasks_;
};

}  // namespace pelko::shell
