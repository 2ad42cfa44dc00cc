#include "core/detect/detect_regions.hpp"

#include <cmath>

#include "core/flux_order.hpp"

namespace vantu::core {

std::optional<Star> accept_region(const RegionMoments& region, std::uint32_t width,
                                  std::uint32_t height, const DetectOptions& options) {
    if (region.count < options.min_area || region.count > options.max_area) return std::nullopt;
    if (!(region.s > 0.0)) return std::nullopt;

    const double cx = region.sx / region.s;
    const double cy = region.sy / region.s;
    // W - B may be negative, refusing everything.
    const double border = options.ignore_border;
    if (cx >= double(width) - border || cx < border || cy < border || cy >= double(height) - border)
        return std::nullopt;

    // A region holding +inf has a NaN centroid and NaN moments; the floors below would turn
    // them into an elongation of 0, so refuse it here.
    if (std::isnan(cx) || std::isnan(cy)) return std::nullopt;

    // Elongation: ratio of the principal standard deviations of the second moments.
    const double vxx = region.sxx / region.s - cx * cx;
    const double vyy = region.syy / region.s - cy * cy;
    const double vxy = region.sxy / region.s - cy * cx;
    const double spread = vxx - vyy;
    const double d = std::sqrt(vxy * 4.0 * vxy + spread * spread);
    double major = (vxx + vyy + d) * 0.5;
    double minor = (vxx + vyy - d) * 0.5;
    if (!(major > 0.0)) major = 0.0;
    if (!(minor > 1e-12)) minor = 1e-12;  // a line's zero (or a rounding residue) too
    const double elongation = std::sqrt(major / minor);
    if (!(elongation <= double(options.max_elongation))) return std::nullopt;

    return Star{cx, cy, region.s, region.peak, region.count};
}

void keep_brightest(StarList& stars, std::uint64_t max_stars) {
    sort_stars_by_flux_desc(stars);
    if (stars.size() > max_stars) stars.resize(max_stars);
}

}  // namespace vantu::core
