#pragma once

#include <optional>
#include <span>

#include "platform/desktop.h"

namespace pelko::shell {

inline constexpr platform::Size edge_size{64, 400};
inline constexpr platform::Size popout_size{456, 720};

struct PanelFrames {
    platform::Rect edge;
    platform::Rect popout;
};

/// The edge tab against the middle of the right edge, and the popout beside it. Nothing for a
/// visible frame without an area.
std::optional<PanelFrames> panel_frames(platform::Rect visible_frame);

/// Whether no coordinate differs by more than `tolerance`.
bool is_near(platform::Rect a, platform::Rect b, double tolerance);

/// Whether a window fills a monitor, perhaps but for the band of its camera housing.
bool fills_a_monitor(platform::Rect window, std::span<const platform::Monitor> monitors);

}  // namespace pelko::shell
