#pragma once

#include <cstdint>
#include <vector>

namespace vantu::core {

// One star in 0-indexed pixel coordinates (x the column, y the row; pixel centres are
// integers).
struct Star {
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0;
    float peak = 0.0f;
    std::uint32_t area = 1;
};

using StarList = std::vector<Star>;

}  // namespace vantu::core
