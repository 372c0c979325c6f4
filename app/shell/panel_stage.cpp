/*
 * Places the edge tab and the popout on the first monitor, shows and hides them, and decides which
 * presses are theirs. The shown flags hold what is wanted, and place_shell_windows can run again
 * at any time to correct the places and bring a lost edge tab back. Pages report their hit areas
 * by window label, but each showing of the popout starts with its whole area until the page
 * reports anew.
 */
#include "app/shell/panel_stage.h"

#include <unistd.h>

#include <utility>

#include "app/shell/placement.h"

namespace pelko::shell {
namespace {

using platform::Presence;
using platform::Rect;
using platform::SpaceFix;

/// A panel that is no further off than this is left alone.
constexpr double placement_tolerance = 1;

void move_if_off(platform::Panel& panel, Rect frame) {
    if (!is_near(panel.frame(), frame, placement_tolerance)) panel.set_frame(frame);
}

// The monitor that holds the window's centre counts. With two 1920x1080 monitors side by side, a
// window 400 wide at x 1900 has its centre at 2100, which gives "1(1920x1080@1920,0)" if its
// middle height is on that monitor too.
std::string monitor_text(Rect window, std::span<const platform::Monitor> monitors) {
    for (size_t index = 0; index < monitors.size(); ++index) {
        const Rect frame = monitors[index].frame;
        if (frame.contains({window.x + window.width / 2, window.y + window.height / 2})) {
            return fmt::format("{}({:.0f}x{:.0f}@{:.0f},{:.0f})", index, frame.width, frame.height,
                               frame.x, frame.y);
        }
    }
    return "none";
}

}  // namespace

platform::WindowOptions edge_window_options() {
    return {.role = platform::WindowRole::EdgePanel,
            .title = "Pelko",
            .page = "index.html#/edge",
            .size = edge_size,
            .background = page_background};
}

platform::WindowOptions popout_window_options() {
    return {.role = platform::WindowRole::PopoutPanel,
            .title = "Pelko",
            .page = "index.html#/popout",
            .size = popout_size,
            .background = page_background};
}

PanelStage::PanelStage(platform::Desktop& desktop, MainWindow& main, platform::Panel& edge,
                       platform::Panel& popout)
    : screen_(*desktop.screen()), main_(main), edge_{edge}, popout_{popout} {
    place_shell_windows();
}

void PanelStage::place_shell_windows() {
    const auto monitors = screen_.monitors();
    const auto frames = monitors.empty() ? std::nullopt : panel_frames(monitors[0].visible_frame);
    // Without a monitor, or without frames for it, both panels stay as they are.
    if (!frames) return;

    edge_.panel.configure();
    move_if_off(edge_.panel, frames->edge);
    // A tab that is up but on another workspace counts as lost too. One already seen here is not
    // presented again.
    if (edge_.shown && !(edge_.panel.is_visible() && edge_.panel.is_on_active_space())) {
        edge_.panel.present();
    }
    move_if_off(popout_.panel, frames->popout);
}

void PanelStage::show_edge() {
    // Placed before the flag is set, or the placing would present a hidden tab and the last line
    // would do it a second time.
    place_shell_windows();
    edge_.shown = true;
    edge_.panel.present();
}

void PanelStage::hide_edge() {
    edge_.shown = false;
    edge_.panel.withdraw();
}

std::string PanelStage::show_popout() {
    popout_.shown = true;
    const bool reapplied = popout_.panel.configure();
    place_shell_windows();
    // What the page last said of its card was said as the card went, and a busy page may say
    // more of it after this showing has begun. Until the page measures the card coming in, the
    // whole panel takes presses, or the first would go to whatever lies below.
    popout_.whole = true;
    // Read after the placing, so that the area has the panel's final size. Clickable areas are
    // relative to the panel, hence the origin of 0, 0.
    const Rect frame = popout_.panel.frame();
    popout_.panel.set_clickable({{0, 0, frame.width, frame.height}});
    popout_.panel.present();
    bring_popout_to_active_space();
    return describe_popout(reapplied);
}

void PanelStage::hide_popout() {
    popout_.shown = false;
    // hit_rects still holds the page's last report, which replaces the whole-panel area if no new
    // one came during this showing.
    if (std::exchange(popout_.whole, false)) popout_.panel.set_clickable(popout_.hit_rects);
    popout_.panel.withdraw();
}

// Each attempt is checked at once, and the first that works ends the search. Child is tried only
// while the edge tab is visible on the active workspace, and Accessory only while the main window
// has a regular presence.
void PanelStage::bring_popout_to_active_space() {
    const auto helps = [&](SpaceFix fix) {
        popout_.panel.attempt(fix);
        return popout_.panel.is_on_active_space();
    };
    if (popout_.panel.is_on_active_space() || helps(SpaceFix::Move)) return;
    if (edge_.panel.is_visible() && edge_.panel.is_on_active_space() && helps(SpaceFix::Child))
        return;
    if (main_.presence() == Presence::Regular) helps(SpaceFix::Accessory);
}

PanelStage::Staged* PanelStage::staged(std::string_view label) {
    if (label == "edge") return &edge_;
    if (label == "popout") return &popout_;
    return nullptr;
}

void PanelStage::set_hit_rects(std::string_view label, std::vector<Rect> rects) {
    Staged* panel = staged(label);
    // The popout's panel is drawn while it shows, so a word that nothing of it takes presses is
    // one of a card that went, or of one that has only begun to come in: a press there is the
    // popout's all the same.
    if (!panel || (panel == &popout_ && popout_.shown && rects.empty())) return;
    panel->hit_rects = std::move(rects);
    // From here on is_hit goes by the page's rectangles instead of the whole panel.
    panel->whole = false;
    panel->panel.set_clickable(panel->hit_rects);
}

void PanelStage::set_drawn_rects(std::string_view label, const std::vector<Rect>& rects) {
    if (Staged* panel = staged(label)) panel->panel.set_drawn(rects);
}

bool PanelStage::Staged::is_hit(platform::Point point) const {
    if (!shown) return false;
    const Rect frame = panel.frame();
    // Screen points count upwards and the page's rectangles downwards from the panel's top, so y
    // is turned over: in a panel at y 100, 300 high, a press at y 350 is 100 + 300 - 350 = 50
    // below the top.
    const platform::Point inside{point.x - frame.x, frame.y + frame.height - point.y};
    if (whole) return Rect{0, 0, frame.width, frame.height}.contains(inside);
    return std::ranges::any_of(hit_rects, [&](Rect rect) { return rect.contains(inside); });
}

std::string PanelStage::describe_popout(bool reapplied) const {
    const platform::Panel& panel = popout_.panel;
    const platform::PanelTraits traits = panel.traits();
    const Rect frame = panel.frame();
    const auto full_screen = is_frontmost_full_screen();
    return fmt::format(
        "desktop={} window={} nonactivating={} reapplied={} transparent={} "
        "frame=[{:.0f},{:.0f},{:.0f},{:.0f}] screen={} visible={} frontmost_fs={}",
        screen_.window_manager(), traits.kind.empty() ? "unknown" : traits.kind,
        traits.non_activating, reapplied, panel.is_transparent(), frame.x, frame.y, frame.width,
        frame.height, monitor_text(frame, screen_.monitors()), panel.is_visible(),
        full_screen ? fmt::to_string(*full_screen) : "unknown");
}

std::optional<bool> PanelStage::is_frontmost_full_screen() const {
    const auto frontmost = screen_.frontmost();
    // When this process is in front, the main window answers for it.
    if (frontmost && frontmost->pid == getpid()) return main_.is_fullscreen();
    const auto monitors = screen_.monitors();
    // Null means unknown: nothing in front, no list of its windows, or no monitors. An empty list
    // of windows gives false.
    if (!frontmost || !frontmost->windows || monitors.empty()) return std::nullopt;
    return std::ranges::any_of(*frontmost->windows,
                               [&](Rect window) { return fills_a_monitor(window, monitors); });
}

}  // namespace pelko::shell
