#pragma once

namespace pelko::platform {

/// In points. On a screen they count from the bottom left of the primary screen, and inside a
/// window from its top left.
struct Point {
    double x = 0;
    double y = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    /// The edges belong to it.
    bool contains(Point point) const {
        return point.x >= x && point.x <= x + width && point.y >= y && point.y <= y + height;
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace pelko::platform
