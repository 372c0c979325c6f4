/*
 * Works out where the two panels go on a screen and whether a window covers a whole monitor. The
 * edge tab is placed first, and the popout is then placed from the tab's position.
 */
#include "app/shell/placement.h"

#include <algorithm>
#include <cmath>

namespace pelko::shell {
namespace {

using platform::Rect;

constexpr double popout_overlap = 20;
constexpr double full_screen_tolerance = 2;

/// The nearest start at which `length` lies within the span; its beginning when it cannot.
double fitted(double wanted, double length, double span_start, double span_length) {
    // A length greater than the span would put the upper bound below the lower one, which
    // std::clamp does not allow, so the inner max raises it to the start.
    return std::clamp(wanted, span_start, std::max(span_start + span_length - length, span_start));
}

}  // namespace

std::optional<PanelFrames> panel_frames(Rect screen) {
    // Written as a negated test so that a NaN size is turned away too.
    if (!(screen.width > 0 && screen.height > 0)) return std::nullopt;

    Rect edge{.width = edge_size.width, .height = edge_size.height};
    edge.x = std::round(std::max(screen.x + screen.width - edge.width, screen.x));
    edge.y = fitted(std::round(screen.y + (screen.height - edge.height) / 2), edge.height, screen.y,
                    screen.height);

    Rect popout{.width = std::min<double>(screen.width, popout_size.width),
                .height = std::min<double>(screen.height, popout_size.height)};
    // On a 1920 by 1080 screen at the origin the tab starts at 1856, 340, so the popout starts at
    // 1856 - 456 + 20 = 1420, 180.
    popout.x = fitted(edge.x - popout.width + popout_overlap, popout.width, screen.x, screen.width);
    popout.y =
        fitted(edge.y + (edge.height - popout.height) / 2, popout.height, screen.y, screen.height);
    return PanelFrames{edge, popout};
}

bool is_near(Rect a, Rect b, double tolerance) {
    return std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.width - b.width),
                     std::abs(a.height - b.height)}) <= tolerance;
}

bool fills_a_monitor(Rect window, std::span<const platform::Monitor> monitors) {
    return std::ranges::any_of(monitors, [&](const platform::Monitor& monitor) {
        Rect below_housing = monitor.frame;
        below_housing.height -= monitor.top_inset;
        return is_near(window, monitor.frame, full_screen_tolerance) ||
               is_near(window, below_housing, full_screen_tolerance);
    });
}

}  // namespace pelko::shell
