#pragma once

// The pixel scale a plate solve should expect from a 35 mm-equivalent focal length and
// the decoded image size, in arcseconds per pixel.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vantu::core::photo_metadata {

struct PhotoScaleHint {
    double nominal_arcsec_per_pixel;
    double min_arcsec_per_pixel;  // half the nominal scale
    double max_arcsec_per_pixel;  // twice the nominal scale
};

// A (minimum, maximum) range for a blind solve.
using ScaleRange = std::pair<double, double>;

// None unless the focal length is finite and positive and both sizes are non-zero.
std::optional<PhotoScaleHint> photo_scale_hint(std::optional<double> focal_length_35mm,
                                               std::uint32_t width, std::uint32_t height);

// The ranges to try in order: the band around the nominal scale, then a wide one; only the
// wide default [0.1, 20] when there is no hint.
std::vector<ScaleRange> photo_scale_ranges(std::optional<double> focal_length_35mm,
                                           std::uint32_t width, std::uint32_t height);

}  // namespace vantu::core::photo_metadata
