#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "platform/desktop.h"

namespace pelko::platform {

/// Where a press fell that the window system does not show.
constexpr Point somewhere{std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::quiet_NaN()};

using Region = std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)>;

/// The rectangle in whole points, as the toolkit takes it.
GdkRectangle whole_points(Rect rect);
/// The areas of a panel, counted from its top left, as one region.
Region region_of(const std::vector<Rect>& areas);

/// The toolkit counts from the top left and we from the bottom left of the primary monitor. This
/// turns a rectangle of either kind into the other.
Rect flipped(Rect rect);
Rect from_toolkit(const GdkRectangle& rect);

/// The display's monitors, the primary one first. A window system that does not say what its bars
/// leave free gives each monitor's whole frame as its visible one.
std::vector<Monitor> toolkit_monitors();

/// Makes a window a panel of that role: without a frame or a place in window lists, sized by us
/// alone, and drawn on `background` by `paint_panel_background`.
void dress_as_panel(GtkWindow* window, WindowRole role);
/// Tells `on_press` of a press `somewhere` when the popout loses the keyboard while it shows: on
/// Wayland no client hears of a press on another's window, but such a press takes the keyboard.
void hear_presses_elsewhere(GtkWindow* popout, std::function<void(Point)> on_press);
/// Replaces what the panel showed with its background: transparent, or opaque.
void paint_panel_background(cairo_t* cairo, const GdkRGBA& background, bool transparent);
GdkRGBA opaque(Colour colour);

}  // namespace pelko::platform
