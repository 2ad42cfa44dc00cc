#include "stars/measure/aperture_measures.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/robust_stats.hpp"
#include "stars/measure/background_map.hpp"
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

// Adds shares[k] to the ring of sqrt(across[k] + down) for every k < count whose distance lies
// within `aperture`, in the order of k: two parts at a time, with the same operations as one
// at a time.
void add_row_to_rings(const double* across, double down, const double* shares, std::size_t count, double aperture,
                      double* rings) {
    const __m128d down_pair = _mm_set1_pd(down), aperture_pair = _mm_set1_pd(aperture);
    const __m128d per_pixel = _mm_set1_pd(rings_per_pixel);
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128d distance = _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(across + k), down_pair));
        const int inside = _mm_movemask_pd(_mm_cmple_pd(distance, aperture_pair));
        if (inside == 0) continue;
        // Within the aperture, far below 2^31 rings: the 32-bit truncation is the index.
        alignas(16) std::int32_t ring[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ring), _mm_cvttpd_epi32(_mm_mul_pd(distance, per_pixel)));
        if (inside & 1) rings[ring[0]] += shares[k];
        if (inside & 2) rings[ring[1]] += shares[k + 1];
    }
    for (; k < count; ++k) {
        const double distance = std::sqrt(across[k] + down);
        if (distance <= aperture) rings[std::size_t(distance * rings_per_pixel)] += shares[k];
    }
}

double without_spread(double radius) { return std::sqrt(std::max(radius * radius - spread_of_parts, 0.0)); }

// The frame less its sky over the pixels within `reach` of (cx, cy) in x and y, row-major, less
// the median of the annulus from `inner` to 4 px beyond it.
struct Stamp {
    PixelSpan rows, columns;
    std::vector<double> excess;
    double at(std::size_t x, std::size_t y) const {
        return excess[(y - rows.first) * (columns.end - columns.first) + (x - columns.first)];
    }
};

Stamp sky_stamp(const SkyFrame& frame, double cx, double cy, double inner) {
    const double outer = inner + annulus_width;
    Stamp stamp{pixels_within(cy, outer, frame.height), pixels_within(cx, outer, frame.width), {}};
    stamp.excess.resize((stamp.rows.end - stamp.rows.first) * (stamp.columns.end - stamp.columns.first));
    frame.sky.level_grid(stamp.columns.first, stamp.columns.end, stamp.rows.first, stamp.rows.end, 1, stamp.excess);
    std::vector<double> ring;
    std::size_t k = 0;
    for (std::size_t y = stamp.rows.first; y < stamp.rows.end; ++y) {
        for (std::size_t x = stamp.columns.first; x < stamp.columns.end; ++x, ++k) {
            const double value = double(frame.samples[y * frame.width + x]) - stamp.excess[k];
            stamp.excess[k] = value;
            const double distance = std::hypot(double(x) - cx, double(y) - cy);
            if (distance >= inner && distance < outer) ring.push_back(value);
        }
    }
    const double background = base::median(std::span<const double>(ring));
    for (double& value : stamp.excess) value -= background;
    return stamp;
}

Centre centre_within(const Stamp& stamp, Centre about, double radius) {
    double weight = 0.0, sum_x = 0.0, sum_y = 0.0;
    for (std::size_t y = stamp.rows.first; y < stamp.rows.end; ++y) {
        for (std::size_t x = stamp.columns.first; x < stamp.columns.end; ++x) {
            const double dx = double(x) - about.x, dy = double(y) - about.y;
            const double excess = stamp.at(x, y);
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

Centre weighted_centre(const SkyFrame& frame, double cx, double cy, double aperture) {
    if (!(aperture > 0.0)) return {cx, cy};
    const Stamp stamp = sky_stamp(frame, cx, cy, aperture);
    const Centre first = centre_within(stamp, {cx, cy}, aperture / 3.0);
    return centre_within(stamp, first, aperture / 3.0);
}

double half_flux_radius(const SkyFrame& frame, double cx, double cy, double aperture) {
    if (!(aperture > 0.0)) return 0.0;
    const Stamp stamp = sky_stamp(frame, cx, cy, aperture);
    const PixelSpan rows = pixels_within(cy, aperture, frame.height), columns = pixels_within(cx, aperture, frame.width);
    const double part_share = 1.0 / double(parts_per_side * parts_per_side);
    const std::size_t span = columns.end - columns.first;
    // Each part's squared distance across, per part column and pixel column, and each pixel's
    // share of excess per part: the same products the sum would form at every part.
    std::vector<double> across(parts_per_side * span), shares((rows.end - rows.first) * span);
    for (std::size_t px = 0; px < parts_per_side; ++px) {
        const double ox = (double(px) + 0.5) / double(parts_per_side) - 0.5;
        for (std::size_t x = columns.first; x < columns.end; ++x) {
            const double dx = double(x) + ox - cx;
            across[px * span + (x - columns.first)] = dx * dx;
        }
    }
    for (std::size_t y = rows.first; y < rows.end; ++y)
        for (std::size_t x = columns.first; x < columns.end; ++x)
            shares[(y - rows.first) * span + (x - columns.first)] = stamp.at(x, y) * part_share;
    // The parts' excess in rings of 1/100 px, parts outer, pixels row-major.
    std::vector<double> rings(std::size_t(aperture * rings_per_pixel) + 1, 0.0);
    for (std::size_t py = 0; py < parts_per_side; ++py) {
        const double oy = (double(py) + 0.5) / double(parts_per_side) - 0.5;
        for (std::size_t px = 0; px < parts_per_side; ++px) {
            const double* const squared_across = across.data() + px * span;
            for (std::size_t y = rows.first; y < rows.end; ++y) {
                const double dy = double(y) + oy - cy, squared_down = dy * dy;
                const double* const row_shares = shares.data() + (y - rows.first) * span;
                add_row_to_rings(squared_across, squared_down, row_shares, span, aperture, rings.data());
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
