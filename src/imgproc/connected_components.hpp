#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::imgproc {

// One 8-connected region of the set samples of a mask.
struct ConnectedComponent {
    std::vector<std::uint64_t> pixels;  // y * width + x, in flood-fill order, the first pixel first
    std::uint64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;  // inclusive
    float centroid_x = 0, centroid_y = 0;
    float elongation = 1;  // sqrt of the eigenvalue ratio of the second moments, each + 0.25
};

// Regions in raster order of their first pixel; a sample is set when it is not 0.
std::vector<ConnectedComponent> connected_components_8(std::span<const std::uint8_t> mask, std::size_t width,
                                                       std::size_t height);

}  // namespace vantu::imgproc
