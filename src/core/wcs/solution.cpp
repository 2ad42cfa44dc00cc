/*
 * Takes the middle pixel of the image and carries it through the fitted Wcs to the sky.
 */
#include "core/wcs/solution.hpp"

namespace vantu::core {

SkyPosition solution_center(const Solution& solution) {
    const double x = (static_cast<double>(solution.width) - 1.0) * 0.5;
    const double y = (static_cast<double>(solution.height) - 1.0) * 0.5;
    return wcs_pixel_to_world(solution.wcs, x, y);
}

}  // namespace vantu::core
