/*
 * Estimates sensor tilt by comparing median star sizes in three directions around the frame
 * centre. Usable stars are split by distance into a central disk and an annulus, and annulus stars
 * again by bearing into sectors. Radii, counts and medians are filled in first; the verdict fields
 * are set only once the readiness test passes, so callers must check ready before reading them.
 */
#include "stars/tilt/triangle_tilt.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/robust_stats.hpp"
#include "stars/tilt/tilt_star_sample.hpp"

namespace vantu::stars {
namespace {

constexpr std::uint64_t minimum_stars_per_region = 3;
constexpr double degrees_per_radian = 57.29577951308232;

// fmod into [0, 360), -0 read as 0.
double full_turn(double degrees) {
    // fmod keeps the sign of its input, so -90 stays -90 here and the next step makes it 270.
    double reduced = std::fmod(degrees, 360.0);
    if (reduced < 0.0) reduced += 360.0;
    return reduced == 0.0 ? 0.0 : reduced;
}

bool usable(const TiltStarSample& sample, double width, double height) {
    return std::isfinite(sample.x) && std::isfinite(sample.y) && sample.x >= 0.0 && sample.x < width &&
           sample.y >= 0.0 && sample.y < height && std::isfinite(sample.hfr) && sample.hfr > 0.0;
}

// 0, 1 or 2: the sector whose centre line is nearest to `bearing`, sector 0 centred on `angle`.
std::size_t sector_index(double bearing, double angle) {
    // Adding 60 moves sector 0 from -60..60 to 0..120, so one division finds the index. With angle
    // 0, bearing 310 becomes 370, wraps to 10 and gives 0; bearing 60, on the edge, gives 1.
    double relative = std::fmod(bearing - angle, 360.0);
    if (relative < 0.0) relative += 360.0;
    return std::size_t(std::floor(std::fmod(relative + 60.0, 360.0) / 120.0));
}

}  // namespace

std::expected<TriangleTiltSummary, std::string> analyze_triangle_tilt(std::span<const MeasuredStar> stars,
                                                                      std::uint64_t width, std::uint64_t height,
                                                                      double angle_degrees) {
    // A NaN or infinite angle would make every bearing NaN, and converting that to a sector index
    // is undefined.
    if (!std::isfinite(angle_degrees)) return std::unexpected(std::string("triangle angle must be finite"));
    TriangleTiltSummary summary;
    summary.angle_degrees = full_turn(angle_degrees);
    const double w = double(width), h = double(height);
    const double cx = w / 2.0, cy = h / 2.0;
    // A quarter of the half-diagonal: a 4000 x 3000 frame gives inner 625 and outer 1500. Once the
    // long side reaches about 3.87 times the short one, outer no longer exceeds inner and the
    // annulus is empty.
    const double inner = 0.25 * std::hypot(w / 2.0, h / 2.0);
    const double outer = 0.5 * double(std::min(width, height));
    summary.inner_radius_pixels = inner;
    summary.outer_radius_pixels = outer;
    summary.minimum_stars_per_region = minimum_stars_per_region;

    std::vector<double> center, annulus;
    std::array<std::vector<double>, 3> sectors;
    for (const TiltStarSample& sample : tilt_star_samples(stars)) {
        if (!usable(sample, w, h)) continue;
        const double dx = sample.x - cx, dy = sample.y - cy;
        const double r = std::hypot(dx, dy);
        // Stars beyond the outer radius, such as those in the frame's corners, join neither group,
        // so all sectors reach equally far out.
        if (r < inner) {
            center.push_back(sample.hfr);
        } else if (outer > inner && r <= outer) {
            annulus.push_back(sample.hfr);
            // Image bearing: zero points up (negative y), positive turns clockwise.
            const double bearing = full_turn(std::atan2(dx, -dy) * degrees_per_radian);
            sectors[sector_index(bearing, summary.angle_degrees)].push_back(sample.hfr);
        }
    }

    summary.center = {center.size(), base::median_f64(center)};
    for (std::size_t k = 0; k < sectors.size(); ++k)
        summary.sectors.push_back({std::uint8_t(k + 1), full_turn(summary.angle_degrees + 120.0 * double(k)),
                                   sectors[k].size(), base::median_f64(sectors[k])});
    // Taken over the pooled annulus stars, not over the three sector medians, so a crowded sector
    // weighs more.
    summary.overall_median_hfr = base::median_f64(annulus);

    // The star minimum also guarantees non-empty sectors, which the dereferenced medians below
    // depend on.
    summary.ready = outer > inner &&
                    std::all_of(sectors.begin(), sectors.end(),
                                [](const auto& list) { return list.size() >= minimum_stars_per_region; }) &&
                    summary.overall_median_hfr && *summary.overall_median_hfr > 0.0;
    if (!summary.ready) return summary;

    // Ties go to the lower sector number.
    const TriangleTiltSector* best = &summary.sectors[0];
    // Both start at sector 1 and move only on a strict difference; three equal medians name sector
    // 1 twice, with zero tilt.
    const TriangleTiltSector* worst = &summary.sectors[0];
    for (const TriangleTiltSector& sector : summary.sectors) {
        if (*sector.median_hfr < *best->median_hfr) best = &sector;
        if (*sector.median_hfr > *worst->median_hfr) worst = &sector;
    }
    summary.best_sector = best->sector;
    summary.worst_sector = worst->sector;
    summary.tilt_percent = (*worst->median_hfr - *best->median_hfr) / *summary.overall_median_hfr * 100.0;
    return summary;
}

}  // namespace vantu::stars
