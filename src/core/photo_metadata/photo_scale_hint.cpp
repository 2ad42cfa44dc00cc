/*
 * Estimates how many arcseconds one pixel covers by treating the camera as a pinhole.
 * nominal_scale does the input checks and the trigonometry, and hands back none for unusable
 * input. Both public functions widen its result to half and twice the value, so the hint and the
 * first range agree.
 */
#include "core/photo_metadata/photo_scale_hint.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::core::photo_metadata {

namespace {

constexpr double degrees_per_radian = 57.29577951308232;
constexpr double default_min_scale = 0.1;
constexpr double default_max_scale = 20.0;

std::optional<double> nominal_scale(std::optional<double> focal_length_35mm, std::uint32_t width,
                                    std::uint32_t height) {
    if (!focal_length_35mm || !(*focal_length_35mm > 0) || !std::isfinite(*focal_length_35mm) ||
        width == 0 || height == 0)
        return std::nullopt;
    const double diagonal_pixels = std::hypot(static_cast<double>(width), static_cast<double>(height));
    // Focal length in pixels: the 35 mm frame's diagonal (36 x 24 mm) spans the image's.
    const double focal_pixels = (*focal_length_35mm * diagonal_pixels) / std::hypot(36.0, 24.0);
    // Angle covered by one pixel at the image centre. For 50 mm and 6000 x 4000, the diagonal is
    // 7211.1 pixels, the focal length 8333.3 pixels and the scale about 24.75 arcseconds per
    // pixel.
    return std::atan(1 / focal_pixels) * degrees_per_radian * 3600;
}

}  // namespace

std::optional<PhotoScaleHint> photo_scale_hint(std::optional<double> focal_length_35mm,
                                               std::uint32_t width, std::uint32_t height) {
    const auto scale = nominal_scale(focal_length_35mm, width, height);
    if (!scale) return std::nullopt;
    return PhotoScaleHint{*scale, *scale * 0.5, *scale * 2};
}

std::vector<ScaleRange> photo_scale_ranges(std::optional<double> focal_length_35mm,
                                           std::uint32_t width, std::uint32_t height) {
    const auto scale = nominal_scale(focal_length_35mm, width, height);
    if (!scale) return {{default_min_scale, default_max_scale}};
    // The wide range grows when twice the nominal scale passes 20: 24.75 gives [12.4, 49.5] then
    // [0.1, 49.5], while 6 gives [3, 12] then [0.1, 20].
    return {{*scale * 0.5, *scale * 2}, {default_min_scale, std::max(*scale * 2, default_max_scale)}};
}

}  // namespace vantu::core::photo_metadata
