#pragma once

#include <cstddef>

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

}  // namespace vantu::parallax
