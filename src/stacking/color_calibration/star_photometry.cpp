/*
 * Measures how much red, green and blue light catalogue stars give in an interleaved three-channel
 * float image. For a star that passes the catalogue tests, the position is first refined on the
 * channel mean, then the aperture is summed per channel around the refined centre. Both steps take
 * their pixel window from pixel_box, which refuses a window that leaves the image, so the pixel
 * loops do no bounds checks of their own. Saturation levels are found beforehand over the whole
 * image and passed in. A failed step yields an empty optional, and the star is dropped.
 */
#include "stacking/color_calibration/star_photometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t min_annulus_samples = 20;
constexpr float plateau_share = 0.97f;
constexpr double min_signal_sigmas = 20.0;

// One pass of the centroid: background from the box ring, weights inside the radius.
std::optional<PixelPoint> centroid_step(ColorImage image, PixelPoint at, double radius) {
    // The 4 extra pixels leave a border outside the radius, and that border with the box corners
    // supplies the background samples.
    const auto box = pixel_box(image, at, radius + 4.0);
    if (!box) return std::nullopt;
    std::vector<float> ring;
    for (std::size_t y = box->y0; y <= box->y1; ++y)
        for (std::size_t x = box->x0; x <= box->x1; ++x)
            if (pixel_distance(double(x), double(y), at) > radius) ring.push_back(channel_mean(image, x, y));
    if (std::any_of(ring.begin(), ring.end(), [](float v) { return !std::isfinite(v); })) return std::nullopt;
    const auto background = base::median_f32_in_place(ring);
    if (!background) return std::nullopt;
    double sum = 0.0, sum_x = 0.0, sum_y = 0.0;
    for (std::size_t y = box->y0; y <= box->y1; ++y) {
        for (std::size_t x = box->x0; x <= box->x1; ++x) {
            if (pixel_distance(double(x), double(y), at) > radius) continue;
            const float value = channel_mean(image, x, y);
            if (!std::isfinite(value)) return std::nullopt;
            // Clipping at zero keeps pixels below the background from pulling with negative
            // weight, so the result stays among the pixels summed.
            const double weight = std::max(value - *background, 0.0f);
            sum += weight;
            sum_x += weight * double(x);
            sum_y += weight * double(y);
        }
    }
    // With no pixel above the background the sum is 0 and the division below would give NaN.
    if (!(sum > 0.0)) return std::nullopt;
    return PixelPoint{sum_x / sum, sum_y / sum};
}

}  // namespace

ApertureSpec aperture_spec(double radius, double psf_sigma) {
    // The gap of 3 pixels keeps the star's wings out of the sky, and the annulus is at least 5
    // wide. Radius 4 gives 4, 7, 12; radius 8 gives 8, 11, 19.
    return {radius, radius + 3.0, std::max(radius, 5.0) + radius + 3.0, psf_sigma};
}

SaturationLevels channel_saturation_levels(ColorImage image) {
    constexpr float lowest = std::numeric_limits<float>::lowest();
    constexpr float largest = std::numeric_limits<float>::max();
    const std::span<const float> samples = image.samples();
    // Chunks of whole vectors of four pixels: lane k of vector j holds channel (4j + k) % 3.
    constexpr std::size_t step = 12;
    // A multiple of 12, so that a chunk starts on channel 0 and lane k means channel k % 3 in all
    // chunks.
    constexpr std::size_t chunk = step * 16384;
    const std::size_t chunks = (samples.size() + chunk - 1) / chunk;
    const auto partial = platform::parallel_map<std::array<float, step>>(chunks, 1, [&](std::size_t c) {
        const __m128 magnitude_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 finite_limit = _mm_set1_ps(largest), floor = _mm_set1_ps(lowest);
        __m128 level[3] = {floor, floor, floor};
        const std::size_t begin = c * chunk, end = std::min(samples.size(), begin + chunk);
        std::size_t i = begin;
        for (; i + step <= end; i += step)
            for (std::size_t j = 0; j < 3; ++j) {
                const __m128 v = _mm_loadu_ps(samples.data() + i + 4 * j);
                // Only finite samples count: NaN and infinities fail |v| <= largest.
                const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude_mask), finite_limit);
                // Non-finite lanes are replaced by the lowest float because _mm_max_ps returns its
                // second operand when either is NaN, so a NaN would wipe out the maximum found so
                // far.
                const __m128 candidate = _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, floor));
                level[j] = _mm_max_ps(level[j], candidate);
            }
        std::array<float, step> lanes;
        for (std::size_t j = 0; j < 3; ++j) _mm_storeu_ps(lanes.data() + 4 * j, level[j]);
        // Fewer than 12 samples remain here, and i is still a multiple of 12, so counting k from 0
        // puts them in lanes of their own channel.
        for (std::size_t k = 0; i < end; ++i, ++k)
            if (std::fabs(samples[i]) <= largest) lanes[k] = std::max(lanes[k], samples[i]);
        return lanes;
    });
    SaturationLevels levels{lowest, lowest, lowest};
    for (const auto& lanes : partial)
        for (std::size_t k = 0; k < step; ++k) levels[k % 3] = std::max(levels[k % 3], lanes[k]);
    return levels;
}

std::optional<PixelBox> pixel_box(ColorImage image, PixelPoint centre, double half) {
    // For centre 10.3 and half 4 the columns run from floor(6.3) = 6 to ceil(14.3) = 15, ten in
    // all.
    const double x0 = std::floor(centre.x - half), x1 = std::ceil(centre.x + half);
    const double y0 = std::floor(centre.y - half), y1 = std::ceil(centre.y + half);
    // Written so that NaN fails.
    if (!(x0 >= 0.0 && y0 >= 0.0 && x1 + 1.0 <= double(image.width()) && y1 + 1.0 <= double(image.height())))
        return std::nullopt;
    // Converting to unsigned is defined only because the test above has excluded NaN, negative and
    // oversized bounds.
    return PixelBox{std::size_t(x0), std::size_t(y0), std::size_t(x1), std::size_t(y1)};
}

double pixel_distance(double x, double y, PixelPoint centre) {
    const double dx = x - centre.x, dy = y - centre.y;
    return std::sqrt(dx * dx + dy * dy);
}

float channel_mean(ColorImage image, std::size_t x, std::size_t y) {
    // No range check: x and y must come from a box that pixel_box accepted for this image.
    const float* pixel = image.samples().data() + 3 * (y * image.width() + x);
    return (pixel[0] + pixel[1] + pixel[2]) / 3.0f;
}

std::optional<PixelPoint> refine_star_centroid(ColorImage image, PixelPoint start, double radius) {
    PixelPoint at = start;
    // The second round moves the window and its background ring onto the first result, which
    // reduces the bias of an off-centre start.
    for (int round = 0; round < 2; ++round) {
        const auto next = centroid_step(image, at, radius);
        if (!next) return std::nullopt;
        at = *next;
    }
    // The limit applies to the total shift from the start, not to each round, and keeps the search
    // from ending on a neighbour.
    if (!(std::hypot(at.x - start.x, at.y - start.y) <= radius)) return std::nullopt;
    return at;
}

std::optional<std::array<double, 3>> measure_aperture_photometry(ColorImage image, PixelPoint at,
                                                                 const ApertureSpec& spec,
                                                                 const SaturationLevels& saturation) {
    const auto box = pixel_box(image, at, spec.annulus_outer);
    if (!box) return std::nullopt;
    std::array<std::vector<float>, 3> aperture, annulus;
    const float* samples = image.samples().data();
    for (std::size_t y = box->y0; y <= box->y1; ++y) {
        for (std::size_t x = box->x0; x <= box->x1; ++x) {
            const double d = pixel_distance(double(x), double(y), at);
            const float* pixel = samples + 3 * (y * image.width() + x);
            if (d <= spec.radius) {
                for (std::size_t c = 0; c < 3; ++c) {
                    // One missing or saturated channel rejects the whole star, since its colour
                    // needs all three. With a channel maximum of 60000, values from 51000 up count
                    // as saturated.
                    if (!std::isfinite(pixel[c]) || !(pixel[c] < saturation_share * saturation[c])) return std::nullopt;
                    aperture[c].push_back(pixel[c]);
                }
            } else if (spec.annulus_inner <= d && d <= spec.annulus_outer) {
                // Missing sky samples are merely skipped, as the sky is an estimate; the minimum
                // count below guards against too few.
                for (std::size_t c = 0; c < 3; ++c)
                    if (std::isfinite(pixel[c])) annulus[c].push_back(pixel[c]);
            }
        }
    }
    // A Gaussian exceeds 97 % of its peak over 2π·ln(1/0.97)·σ², about 0.19σ², so 0.57σ² allows
    // roughly three times that. Sigma 3 gives 5.13, so six such pixels fail; below sigma 2.65 the
    // floor of 4 applies.
    const double plateau_limit = std::max(0.57 * spec.psf_sigma * spec.psf_sigma, 4.0);
    std::array<double, 3> flux{};
    for (std::size_t c = 0; c < 3; ++c) {
        if (annulus[c].size() < min_annulus_samples) return std::nullopt;
        // Median and MAD are little moved by a faint neighbour inside the annulus, unlike a mean
        // and standard deviation.
        const float sky = base::median(annulus[c]);
        const float sky_sigma = base::mad_to_sigma * base::median_absolute_deviation(annulus[c], sky);
        float peak = std::numeric_limits<float>::lowest();
        for (const float v : aperture[c]) peak = std::fmax(peak, v);
        const float top = (peak - sky) * plateau_share;
        std::size_t near_peak = 0;
        double sum = 0.0;
        for (const float v : aperture[c]) {
            const float above = v - sky;
            near_peak += above >= top;
            sum += above;
        }
        // A flat top means a clipped, saturated profile.
        if (double(near_peak) > plateau_limit) return std::nullopt;
        // Noise in a sum of N pixels grows with sqrt(N). For a sky sigma of 10 and 50 pixels, the
        // flux must exceed 20 · 10 · 7.07, about 1414.
        if (!(sum > min_signal_sigmas * sky_sigma * std::sqrt(double(aperture[c].size())))) return std::nullopt;
        flux[c] = sum;
    }
    return flux;
}

std::vector<MeasuredColorStar> measure_calibration_stars(std::span<const CalibrationStar> isolated,
                                                         ColorImage image, const ApertureSpec& spec,
                                                         const SaturationLevels& saturation, float magnitude_limit) {
    const auto measured = platform::parallel_map<std::optional<MeasuredColorStar>>(
        isolated.size(), 8, [&](std::size_t i) -> std::optional<MeasuredColorStar> {
            const CalibrationStar& star = isolated[i];
            // Negating the comparison makes a NaN limit reject the star too.
            if (!star.usable || !std::isfinite(star.g) || !(star.g <= magnitude_limit)) return std::nullopt;
            const auto centre = refine_star_centroid(image, {star.x, star.y}, spec.radius);
            if (!centre) return std::nullopt;
            const auto flux = measure_aperture_photometry(image, *centre, spec, saturation);
            if (!flux) return std::nullopt;
            return MeasuredColorStar{centre->x, centre->y, *flux, star.g, star.bp_rp};
        });
    std::vector<MeasuredColorStar> stars;
    for (const auto& star : measured)
        if (star) stars.push_back(*star);
    return stars;
}

}  // namespace vantu::stacking
