#pragma once

// Light: the linear, additive RGB form in which parallax layers are cut, summed and dimmed,
// and the pyramid of halved copies every drawable layer carries.

#include <array>
#include <cstddef>
#include <vector>

namespace vantu::parallax {

using LightPixel = std::array<float, 3>;

// width × height pixels, row-major; light is never negative.
struct LightImage {
    std::vector<LightPixel> pixels;
    std::size_t width = 0;
    std::size_t height = 0;
};

// Level 0 at full resolution, each further level the halving of the one before; never empty.
using LayerBuffer = std::vector<LightImage>;

}  // namespace vantu::parallax
