#include "stars/measure/aperture_measures.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/robust_stats.hpp"
#include "stars/psf/pixel_span.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t parts_per_side = 5;
constexpr double annulus_width = 4.0;
constexpr double rings_per_pixel = 100.0;
// Each pixel is a sample of the star at its centre; spreading it evenly over the pixel adds
// the pixel's variance, 1/12 in each axis, which for a Gaussian star adds 2 ln 2 / 12 to the
// square of its half-flux radius (+6 % at 2 px FWHM, +1 % at 4 px). It is taken off again.
constexpr double spread_of_parts = 2.0 * std::numbers::ln2 / 12.0;

double without_spread(double radius) { return std::sqrt(std::max(radius * radius - spread_of_parts, 0.0)); }

double annulus_background(std::span<const std::uint16_t> frame, std::size_t width, std::size_t height, double cx,
                          double cy, double inner) {
    const double outer = inner + annulus_width;
    const PixelSpan rows = pixels_within(cy, outer, height), columns = pixels_within(cx, outer, width);
    std::vector<double> ring;
    for (std::size_t y = rows.first; y < rows.end; ++y) {
        for (std::size_t x = columns.first; x < columns.end; ++x) {
            const double dx = double(x) - cx, dy = double(y) - cy;
            const double distance = std::sqrt(dx * dx + dy * dy);
            if (distance >= inner && distance < outer) ring.push_back(double(frame[y * width + x]));
        }
    }
    return base::median(std::span<const double>(ring));
}

Centre centre_within(std::span<const std::uint16_t> frame, std::size_t width, std::size_t height, Centre about,
                     double radius, double background) {
    const PixelSpan rows = pixels_within(about.y, radius, height), columns = pixels_within(about.x, radius, width);
    double weight = 0.0, sum_x = 0.0, sum_y = 0.0;
    for (std::size_t y = rows.first; y < rows.end; ++y) {
        for (std::size_t x = columns.first; x < columns.end; ++x) {
            const double dx = double(x) - about.x, dy = double(y) - about.y;
            const double excess = double(frame[y * width + x]) - background;
            if (excess > 0.0 && std::sqrt(dx * dx + dy * dy) <= radius) {
                weight += excess;
                sum_x += excess * double(x);
                sum_y += excess * double(y);
            }
        }
    }
    return weight > 0.0 ? Centre{sum_x / weight, sum_y / weight} : about;
}

}  // namespace

Centre weighted_centre(std::span<const std::uint16_t> frame, std::size_t width, std::size_t height, double cx,
                       double cy, double aperture) {
    if (!(aperture > 0.0)) return {cx, cy};
    const double background = annulus_background(frame, width, height, cx, cy, aperture);
    const Centre first = centre_within(frame, width, height, {cx, cy}, aperture / 3.0, background);
    return centre_within(frame, width, height, first, aperture / 3.0, background);
}

double half_flux_radius(std::span<const std::uint16_t> frame, std::size_t width, std::size_t height, double cx,
                        double cy, double aperture) {
    if (!(aperture > 0.0)) return 0.0;
    const double background = annulus_background(frame, width, height, cx, cy, aperture);
    const PixelSpan rows = pixels_within(cy, aperture, height), columns = pixels_within(cx, aperture, width);
    const double part_share = 1.0 / double(parts_per_side * parts_per_side);
    // The parts' excess in rings of 1/100 px, parts outer, pixels row-major.
    std::vector<double> rings(std::size_t(aperture * rings_per_pixel) + 1, 0.0);
    for (std::size_t py = 0; py < parts_per_side; ++py) {
        const double oy = (double(py) + 0.5) / double(parts_per_side) - 0.5;
        for (std::size_t px = 0; px < parts_per_side; ++px) {
            const double ox = (double(px) + 0.5) / double(parts_per_side) - 0.5;
            for (std::size_t y = rows.first; y < rows.end; ++y) {
                for (std::size_t x = columns.first; x < columns.end; ++x) {
                    const double dx = double(x) + ox - cx, dy = double(y) + oy - cy;
                    const double distance = std::sqrt(dx * dx + dy * dy);
                    if (distance <= aperture)
                        rings[std::size_t(distance * rings_per_pixel)] +=
                            (double(frame[y * width + x]) - background) * part_share;
                }
            }
        }
    }
    double total = 0.0;
    for (const double excess : rings) total += excess;
    if (!(total > 0.0)) return 0.0;
    const double half = total / 2.0;
    double below = 0.0;
    for (std::size_t ring = 0; ring < rings.size(); ++ring) {
        const double through = below + rings[ring];
        // below < half <= through, so the ring's excess is positive here.
        if (through >= half) return without_spread((double(ring) + (half - below) / rings[ring]) / rings_per_pixel);
        below = through;
    }
    return without_spread(aperture);
}

}  // namespace vantu::stars
