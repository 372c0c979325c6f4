#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/shell/dictation.h"
#include "app/shell/page.h"
#include "app/shell/panel_stage.h"

namespace pelko::shell {

enum class OpeningCause { Tab, Shortcut };

/// What the edge tab and the popout should be doing. Any thread may call it, unless a call says
/// otherwise; the work on the windows follows on the event loop, in the order of the calls.
///
/// The popout closes in two phases: its page is told to animate out and then asks to be hidden,
/// which happens anyway half a second later.
class Panels {
public:
    /// On the event loop's thread.
    Panels(platform::Desktop& desktop, MainWindow& main, const Dictation& dictation, Page& edge,
           Page& popout);

    void show_edge();
    /// Takes the popout with it.
    void hide_edge();

    bool is_popout_open() const;
    void open_popout(OpeningCause cause);
    void toggle_popout(OpeningCause cause);
    void request_popout_close();
    /// Ends the second phase of closing; in any other state it does nothing.
    void finish_popout_close();
    /// Hides the popout at once, whatever its state.
    void reset_popout();

    void set_hit_rects(std::string label, std::vector<platform::Rect> rects);
    void set_drawn_rects(std::string label, std::vector<platform::Rect> rects);
    /// Tells a panel's page whether its window is transparent, as it does whenever a compositor
    /// comes or goes: where it is not, the page reports the outline of what it draws.
    void on_page_ready(std::string_view label);

    /// On the event loop's thread. A press beside both panels closes the popout.
    void on_press(platform::Point point);
    void on_space_changed();
    /// On the event loop's thread.
    void on_compositing_changed();
    /// Also for waking from sleep. Monitors take a while to settle, so it places more than once.
    void on_screens_changed();

private:
    enum class PopoutState { Closed, Open, Closing };

    /// What the log says about one opening of the popout.
    struct Opening {
        Instant at;
        bool closed_by_press = false;
        bool suppressed_press = false;
    };

    void open(OpeningCause cause);
    void begin_closing();
    void reset();
    void log_popout_open(OpeningCause cause, Future<std::string> description,
                         const Opening& opening);
    void tell_transparency(Page& page, bool transparent) const;

    platform::Desktop& desktop_;
    const Dictation& dictation_;
    Page& edge_;
    Page& popout_;
    PanelStage stage_;
    /// As the event loop's thread last saw them.
    std::atomic<bool> edge_transparent_;
    std::atomic<bool> popout_transparent_;

    mutable std::mutex mutex_;
    PopoutState state_ = PopoutState::Closed;
    uint64_t generation_ = 0;  ///< Counts closings, so that a late completion knows itself stale.
    std::shared_ptr<Opening> opening_;
    Task replacing_;

    TaskGroup tasks_;
};

}  // namespace pelko::shell
