/*
 * Measures one image as a possible stack reference. The image is binned into a single plane that
 * is used in two forms: a copy normalized to the range 0 to 1 feeds star detection and the noise
 * estimate, while the binned values themselves give the sky level and its variation. Any stage may
 * decline, and the first to do so leaves the image unscored, so a returned score has all its
 * fields measured.
 */
#include "stacking/reference/reference_score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "base/robust_stats.hpp"
#include "core/detect/detect.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::uint64_t most_stars = 2000;
constexpr std::size_t most_scored_stars = 200;
// The stride is prime, so the samples fall in different columns from row to row unless the plane
// width is a multiple of 97.
constexpr std::size_t noise_subsample_step = 97;
constexpr std::size_t variation_tile = 64;
// Compared with peaks found on the normalized plane, where the brightest finite binned value is 1.
constexpr float saturated_peak = 0.9f;

struct Plane {
    std::size_t width, height;
    std::vector<float> values;
};

// Each value sums the 4 · C samples of one 2 × 2 block; an odd last column or row is left out.
Plane binned_plane(const StackImage& image) {
    Plane plane{image.width() / 2, image.height() / 2, {}};
    plane.values.resize(plane.width * plane.height);
    const std::size_t channels = image.channels(), row = image.width() * channels;
    const std::span<const float> samples = image.samples();
    const auto pixel = [&](std::size_t x, std::size_t y) {
        const float* p = samples.data() + y * row + x * channels;
        float sum = p[0];
        for (std::size_t c = 1; c < channels; ++c) sum += p[c];
        return sum;
    };
    // Each chunk writes only its own rows, so the threads need no lock. One non-finite sample
    // makes its whole block non-finite; the sky statistics then skip that block, and the
    // normalized copy holds 0 there.
    platform::parallel_for(plane.height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t by = begin; by < end; ++by)
            for (std::size_t bx = 0; bx < plane.width; ++bx)
                plane.values[by * plane.width + bx] = ((pixel(2 * bx, 2 * by) + pixel(2 * bx + 1, 2 * by)) +
                                                       pixel(2 * bx, 2 * by + 1)) +
                                                      pixel(2 * bx + 1, 2 * by + 1);
    });
    return plane;
}

std::vector<float> finite_values(std::span<const float> values) {
    std::vector<float> finite;
    for (float v : values)
        if (std::isfinite(v)) finite.push_back(v);
    return finite;
}

// (v − min) / (max − min) for finite values and 0 for the others; none for a flat plane.
std::optional<std::vector<float>> normalized_copy(std::span<const float> values) {
    // With the limits started at opposite infinities, a plane without a finite value ends with
    // high below low, so the single test after the loop catches both that case and the flat plane.
    float low = std::numeric_limits<float>::infinity(), high = -std::numeric_limits<float>::infinity();
    for (float v : values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (!(high > low)) return std::nullopt;
    std::vector<float> normalized(values.size());
    const float range = high - low;
    for (std::size_t i = 0; i < values.size(); ++i)
        normalized[i] = std::isfinite(values[i]) ? (values[i] - low) / range : 0.0f;
    return normalized;
}

std::optional<float> subsample_noise(std::span<const float> normalized) {
    std::vector<float> subsample;
    for (std::size_t i = 0; i < normalized.size(); i += noise_subsample_step) subsample.push_back(normalized[i]);
    if (subsample.empty()) return std::nullopt;
    // For a subsample of 0.1, 0.2, 0.3 and 0.4 the upper middle median is 0.3; the deviations 0.2,
    // 0.1, 0 and 0.1 have the median 0.1, which the factor turns into a noise of about 0.148.
    const float middle = base::upper_middle_median(subsample);
    for (float& v : subsample) v = std::fabs(v - middle);
    const float noise = base::mad_to_sigma * base::upper_middle_median_in_place(subsample);
    // The deviation is zero when more than half the subsample is equal. Such a plane is refused
    // because the star metric divides by the noise.
    if (!(noise > 0.0f)) return std::nullopt;
    return noise;
}

std::optional<float> star_metric(const core::StarList& stars, float noise) {
    std::vector<float> contributions;
    for (const core::Star& star : stars) {
        // The cap counts accepted stars and not examined ones, so a saturated star does not use up
        // a place.
        if (contributions.size() == most_scored_stars) break;
        if (!(star.peak > 0.0f && star.peak < saturated_peak && star.flux > 0.0)) continue;
        // A star of flux 4 and peak 0.25 over a noise of 0.01 contributes √1 / 0.01 = 100.
        contributions.push_back(float(std::sqrt(star.flux * double(star.peak)) / double(noise)));
    }
    if (contributions.empty()) return std::nullopt;
    return base::upper_middle_median_in_place(contributions);
}

std::optional<float> background_variation(const Plane& plane) {
    // Partial tiles at the right and bottom are left out: a plane 200 wide has 3 tiles covering
    // 192 columns. A plane under 64 on either side has no tile at all and ends as none, so an
    // image needs at least 128 pixels each way to be scored.
    const std::size_t tiles_x = plane.width / variation_tile, tiles_y = plane.height / variation_tile;
    const auto medians = platform::parallel_map<std::optional<float>>(
        tiles_x * tiles_y, 1, [&](std::size_t tile) -> std::optional<float> {
            const std::size_t x0 = (tile % tiles_x) * variation_tile, y0 = (tile / tiles_x) * variation_tile;
            std::vector<float> finite;
            for (std::size_t y = y0; y < y0 + variation_tile; ++y)
                for (std::size_t x = x0; x < x0 + variation_tile; ++x)
                    if (const float v = plane.values[y * plane.width + x]; std::isfinite(v)) finite.push_back(v);
            if (finite.empty()) return std::nullopt;
            return base::upper_middle_median_in_place(finite);
        });
    std::vector<float> tile_medians;
    for (const auto& median : medians)
        if (median) tile_medians.push_back(*median);
    if (tile_medians.empty()) return std::nullopt;
    const float centre = base::upper_middle_median(tile_medians);
    // Being a median of deviations, the result hardly moves when one tile holds a bright object,
    // but grows when the level differs across much of the frame.
    for (float& v : tile_medians) v = std::fabs(v - centre);
    return base::mad_to_sigma * base::upper_middle_median_in_place(tile_medians);
}

}  // namespace

std::optional<ReferenceScore> score_reference_image(const StackImage& image) {
    if (image.width() / 2 == 0 || image.height() / 2 == 0) return std::nullopt;
    const Plane plane = binned_plane(image);
    const auto normalized = normalized_copy(plane.values);
    if (!normalized) return std::nullopt;
    core::DetectOptions options;
    options.max_stars = most_stars;
    options.tile_size = 64;
    options.sigma = 5.0f;
    options.min_area = 3;
    options.max_area = 20000;
    options.max_elongation = 2.5f;
    options.ignore_border = 0;
    const core::StarList stars = core::detect_stars_checked(*normalized, plane.width, plane.height, options);
    if (stars.empty()) return std::nullopt;
    std::vector<float> areas;
    for (const core::Star& star : stars) areas.push_back(float(star.area));
    std::vector<float> finite = finite_values(plane.values);
    if (finite.empty()) return std::nullopt;
    // Noise comes from the same normalized plane as the star fluxes and peaks, so their ratio does
    // not depend on the scale of the image. The background and its variation stay in binned image
    // units.
    const auto noise = subsample_noise(*normalized);
    if (!noise) return std::nullopt;
    const auto score = star_metric(stars, *noise);
    if (!score) return std::nullopt;
    const auto variation = background_variation(plane);
    if (!variation) return std::nullopt;
    // The star count covers all detections, including those the metric passed over. The in-place
    // medians may reorder their lists, which are not used again.
    return ReferenceScore{stars.size(), base::upper_middle_median_in_place(areas),
                          base::upper_middle_median_in_place(finite), *variation, *score};
}

}  // namespace vantu::stacking
