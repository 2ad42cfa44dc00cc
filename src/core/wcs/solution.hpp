#pragma once

// A successful plate solution: the fitted Wcs with its match figures and the solved image's size.

#include <cstdint>

#include "core/wcs/wcs.hpp"

namespace vantu::core {

struct Solution {
    Wcs wcs;
    std::uint64_t matched_stars = 0;
    double rms_arcsec = 0.0;  // RMS of the match residuals
    std::uint32_t width = 0;  // pixels of the solved image
    std::uint32_t height = 0;
};

// Sky position of the image's middle pixel ((width - 1) / 2, (height - 1) / 2).
SkyPosition solution_center(const Solution& solution);

}  // namespace vantu::core
