/*
 * Compares two aspect ratios and returns the refusal text, or nothing when they agree.
 */
#include "parallax/pipeline/map_shape.hpp"

#include <cmath>

namespace vantu::parallax {

std::optional<std::string> map_shape_refusal(std::string_view what, std::size_t map_width, std::size_t map_height,
                                             std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return "the image is empty";
    const double map_shape = static_cast<double>(map_width) / static_cast<double>(map_height);
    const double image_shape = static_cast<double>(width) / static_cast<double>(height);
    // The ratio of the shapes is tested, so resolution drops out: a 2000×1000 map on a 4000×2010
    // image gives about 1.005 and passes.
    if (!(std::fabs(map_shape / image_shape - 1.0) > 0.01)) return std::nullopt;
    return "the " + std::string(what) + " is " + std::to_string(map_width) + "×" + std::to_string(map_height) +
           ", not the shape of the " + std::to_string(width) + "×" + std::to_string(height) + " image";
}

}  // namespace vantu::parallax
