/*
 * Takes the popout through its Open, Closing and Closed states and hands work on the panels to the
 * event loop. The public methods lock mutex_ and then call open, begin_closing or reset, which
 * expect it to be held. Closing has two steps: the page is told first, and the panel is hidden
 * when finish_popout_close or a timer calls reset. on_press asks the stage directly instead of
 * posting, so it must run on the event loop's thread.
 */
#include "app/shell/panels.h"

#include "base/log.h"

namespace pelko::shell {
namespace {

constexpr auto closing_limit = 500ms;
/// The press that opened the popout, or its double, must not close it again.
constexpr auto opening_grace = 200ms;
constexpr auto description_limit = 2s;
constexpr auto observed_after_opening = 1s;
constexpr Duration replacing_delays[] = {0ms, 300ms, 1s, 2s};

}  // namespace

// Both windows must have been opened as panels, since as_panel() is dereferenced unchecked.
Panels::Panels(platform::Desktop& desktop, MainWindow& main, const Dictation& dictation, Page& edge,
               Page& popout)
    : desktop_(desktop),
      dictation_(dictation),
      edge_(edge),
      popout_(popout),
      stage_(desktop, main, *edge.window().as_panel(), *popout.window().as_panel()),
      edge_transparent_(edge.window().as_panel()->is_transparent()),
      popout_transparent_(popout.window().as_panel()->is_transparent()) {}

void Panels::show_edge() {
    desktop_.post([this] { stage_.show_edge(); });
    edge_.emit("computer_changed", json::quoted(""));
}

void Panels::hide_edge() {
    reset_popout();
    desktop_.post([this] { stage_.hide_edge(); });
}

bool Panels::is_popout_open() const {
    std::lock_guard lock(mutex_);
    return state_ == PopoutState::Open;
}

void Panels::open_popout(OpeningCause cause) {
    std::lock_guard lock(mutex_);
    open(cause);
}

void Panels::toggle_popout(OpeningCause cause) {
    std::lock_guard lock(mutex_);
    // A popout that is still closing counts as not open, so a toggle brings it back.
    state_ == PopoutState::Open ? begin_closing() : open(cause);
}

void Panels::request_popout_close() {
    std::lock_guard lock(mutex_);
    if (state_ == PopoutState::Open) begin_closing();
}

void Panels::finish_popout_close() {
    std::lock_guard lock(mutex_);
    // Word that comes after the popout was opened again is ignored, or it would hide the new
    // showing.
    if (state_ == PopoutState::Closing) reset();
}

void Panels::reset_popout() {
    std::lock_guard lock(mutex_);
    reset();
}

void Panels::open(OpeningCause cause) {
    state_ = PopoutState::Open;
    // Each opening has its own record, shared with its log task, so a later opening does not
    // change what the earlier one's log line reports.
    opening_ = std::make_shared<Opening>(Opening{.at = steady_now()});

    Promise<std::string> described;
    tasks_.spawn("popout log",
                 [this, cause, description = described.future(), opening = opening_]() mutable {
                     log_popout_open(cause, std::move(description), *opening);
                 });
    desktop_.post([this, cause, described = std::move(described)]() mutable {
        described.fulfil(stage_.show_popout());
        // The shortcut's keys ask for its card. A click on the tab leaves the keyboard where it
        // was, with the text that the user was typing; a click on the popout gives it the keyboard.
        if (cause == OpeningCause::Shortcut) stage_.give_popout_keyboard();
    });
    popout_.emit("popout_open", "null");
    popout_.emit("computer_changed", json::quoted(""));
}

void Panels::begin_closing() {
    state_ = PopoutState::Closing;
    popout_.emit("popout_close", "null");
    tasks_.spawn("popout close",
                 [this, generation = ++generation_, due = steady_now() + closing_limit] {
                     sleep_until(due);
                     std::lock_guard lock(mutex_);
                     if (state_ == PopoutState::Closing && generation == generation_) reset();
                 });
}

// Acts in any state, so callers that must not cut off an open popout check the state first.
void Panels::reset() {
    state_ = PopoutState::Closed;
    desktop_.post([this] { stage_.hide_popout(); });
    popout_.emit("popout_reset", "null");
}

void Panels::set_hit_rects(std::string label, std::vector<platform::Rect> rects) {
    desktop_.post([this, label = std::move(label), rects = std::move(rects)] {
        stage_.set_hit_rects(label, rects);
    });
}

void Panels::set_drawn_rects(std::string label, std::vector<platform::Rect> rects) {
    desktop_.post([this, label = std::move(label), rects = std::move(rects)] {
        stage_.set_drawn_rects(label, rects);
    });
}

void Panels::on_page_ready(std::string_view label) {
    // Uses the remembered value, which on_compositing_changed keeps up to date.
    if (label == "edge") tell_transparency(edge_, edge_transparent_);
    if (label == "popout") tell_transparency(popout_, popout_transparent_);
}

void Panels::on_compositing_changed() {
    edge_transparent_ = edge_.window().as_panel()->is_transparent();
    popout_transparent_ = popout_.window().as_panel()->is_transparent();
    tell_transparency(edge_, edge_transparent_);
    tell_transparency(popout_, popout_transparent_);
}

void Panels::tell_transparency(Page& page, bool transparent) const {
    page.emit("panel_transparent", transparent ? "true" : "false");
}

void Panels::on_press(platform::Point point) {
    std::lock_guard lock(mutex_);
    // is_hit covers both panels. If a press on the tab counted as outside, it would begin a
    // closing that a toggle from the tab would then turn into an opening.
    if (state_ != PopoutState::Open || stage_.is_hit(point)) return;
    // A press 150 ms after the opening is only noted for the log; one at 200 ms can close the
    // popout.
    if (steady_now() - opening_->at < opening_grace) {
        opening_->suppressed_press = true;
    } else if (!dictation_.is_requesting_permission() && !desktop_.screen()->is_capturing()) {
        opening_->closed_by_press = true;
        begin_closing();
    }
}

void Panels::on_space_changed() {
    desktop_.post([this] { stage_.place_shell_windows(); });
}

void Panels::on_screens_changed() {
    std::lock_guard lock(mutex_);
    // A new change replaces the series still running, so a burst of changes ends in one series.
    replacing_.cancel();
    replacing_ = tasks_.spawn("place panels", [this, start = steady_now()] {
        for (Duration delay : replacing_delays) {
            // The delays count from the change, not from each other: the panels are placed after
            // 0, 0.3, 1 and 2 s, so the series ends at 2 s and not at 3.3.
            sleep_until(start + delay);
            desktop_.post([this] { stage_.place_shell_windows(); });
        }
    });
}

void Panels::log_popout_open(OpeningCause cause, Future<std::string> description,
                             const Opening& opening) {
    const auto described = with_timeout(description_limit, [&] { return description.wait(); });
    // Gives on_press time to set the flags that the line reports; they are written under mutex_,
    // so they are read under it.
    sleep_for(observed_after_opening);
    std::lock_guard lock(mutex_);
    log_line("pelko: popout shell open: cause={} {} press_outside_1s={} suppressed_in_grace={}",
             cause == OpeningCause::Tab ? "tab" : "shortcut",
             described.value_or(std::nullopt).value_or("panel=unavailable"),
             opening.closed_by_press, opening.suppressed_press);
}

}  // namespace pelko::shell
