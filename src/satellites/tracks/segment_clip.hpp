#pragma once

// Liang–Barsky clipping of a pixel segment to an axis-aligned box.

#include <array>
#include <optional>

namespace vantu::satellites::tracks {

struct PixelBox {
    double left, right, low, high;  // inclusive
};

// The part of (x0, y0)–(x1, y1) inside the box as {x0, y0, x1, y1}; none when it misses.
// A segment touching the box in one point gives a segment of length zero.
std::optional<std::array<double, 4>> clip_segment(double x0, double y0, double x1, double y1, const PixelBox& box);

}  // namespace vantu::satellites::tracks
