#pragma once

#include <algorithm>
#include <cstddef>

#include "base/saturating_cast.hpp"

namespace vantu::parallax {

// The pixel box [x0, x1) × [y0, y1), clipped to the image.
struct PixelBox {
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::size_t x1 = 0;
    std::size_t y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    std::size_t width() const { return x1 - x0; }
    std::size_t height() const { return y1 - y0; }
};

// The box of bounds computed in doubles (already floored or ceiled): negative or NaN bounds
// become 0 and ends beyond the image its edge, so far-off bounds never wrap.
inline PixelBox clipped_pixel_box(double x0, double y0, double x1, double y1, std::size_t width,
                                  std::size_t height) {
    return {.x0 = base::saturating_cast<std::size_t>(x0),
            .y0 = base::saturating_cast<std::size_t>(y0),
            .x1 = std::min(base::saturating_cast<std::size_t>(x1), width),
            .y1 = std::min(base::saturating_cast<std::size_t>(y1), height)};
}

}  // namespace vantu::parallax
