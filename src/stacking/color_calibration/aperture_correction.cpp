/*
 * Measures how much more light a doubled aperture collects than the working one, as a per-channel
 * factor relative to green. Measured stars close to a clean star are shortlisted, photometered at
 * both radii, and reduced to a median ratio per channel. With no clean stars or too few usable
 * records, the factors are all 1.
 */
#include "stacking/color_calibration/aperture_correction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/color_calibration/grid_key.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t max_candidates = 100;
constexpr std::size_t min_records = 10;

// Rounded half away from zero, saturating, NaN as 0.
GridKey pixel_key(double x, double y) {
    return {base::saturating_cast<std::int64_t>(std::round(x)), base::saturating_cast<std::int64_t>(std::round(y))};
}

}  // namespace

std::vector<ApertureRatios> measure_aperture_ratios(std::span<const MeasuredColorStar> candidates,
                                                    ColorImage image, const ApertureSpec& doubled,
                                                    const ApertureSpec& working, const SaturationLevels& saturation) {
    // Results keep candidate order. A star that fails in either aperture leaves an empty slot,
    // dropped below, so a record exists only with both measurements.
    const auto measured = platform::parallel_map<std::optional<ApertureRatios>>(
        candidates.size(), 4, [&](std::size_t i) -> std::optional<ApertureRatios> {
            const PixelPoint at{candidates[i].x, candidates[i].y};
            const auto big = measure_aperture_photometry(image, at, doubled, saturation);
            if (!big) return std::nullopt;
            const auto small = measure_aperture_photometry(image, at, working, saturation);
            if (!small) return std::nullopt;
            return ApertureRatios{(*big)[0] / (*small)[0], (*big)[1] / (*small)[1], (*big)[2] / (*small)[2]};
        });
    std::vector<ApertureRatios> records;
    for (const auto& record : measured)
        if (record) records.push_back(*record);
    return records;
}

// records must not be empty, since the middle element is read. With an even count this is the
// upper middle: 10 records give index 5, the sixth smallest.
double median_aperture_ratio(std::span<const ApertureRatios> records, std::size_t channel) {
    std::vector<double> column;
    column.reserve(records.size());
    for (const ApertureRatios& record : records) column.push_back(record[channel]);
    const auto middle = column.begin() + column.size() / 2;
    std::nth_element(column.begin(), middle, column.end(), base::total_order_less<double>);
    return *middle;
}

std::array<double, 3> measure_aperture_correction(std::span<const MeasuredColorStar> measured,
                                                  std::span<const CalibrationStar> clean, ColorImage image,
                                                  const ApertureSpec& working, const SaturationLevels& saturation) {
    if (clean.empty()) return {1.0, 1.0, 1.0};
    std::unordered_set<GridKey, GridKeyHash> clean_keys;
    for (const CalibrationStar& star : clean) clean_keys.insert(pixel_key(star.x, star.y));
    std::vector<MeasuredColorStar> candidates;
    // Rounding can put nearly equal positions in neighbouring cells, so the 3 by 3 block around
    // each key is searched: a clean star at (10.4, 20.6) has key (10, 21) and matches a measured
    // star at (11.4, 20.0), key (11, 20), but not one at (11.6, 20.0), key (12, 20). Saturating
    // addition keeps keys at the integer limits from overflowing.
    for (const MeasuredColorStar& star : measured) {
        const GridKey key = pixel_key(star.x, star.y);
        bool near_clean = false;
        for (std::int64_t dy = -1; dy <= 1 && !near_clean; ++dy)
            for (std::int64_t dx = -1; dx <= 1 && !near_clean; ++dx)
                near_clean = clean_keys.contains({base::saturating_add(key.x, dx), base::saturating_add(key.y, dy)});
        if (near_clean) candidates.push_back(star);
    }
    // A stable sort leaves stars with equal g in measured order, so the cut to 100 is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const MeasuredColorStar& a, const MeasuredColorStar& b) {
        return base::total_order_less(a.g, b.g);
    });
    candidates.resize(std::min(candidates.size(), max_candidates));
    const ApertureSpec doubled = aperture_spec(2.0 * working.radius, working.psf_sigma);
    const std::vector<ApertureRatios> records = measure_aperture_ratios(candidates, image, doubled, working, saturation);
    if (records.size() < min_records) return {1.0, 1.0, 1.0};
    const double green = median_aperture_ratio(records, 1);
    // Dividing by green leaves only the difference between channels: medians of 1.26, 1.20 and
    // 1.14 give 1.05, 1 and 0.95.
    return {median_aperture_ratio(records, 0) / green, 1.0, median_aperture_ratio(records, 2) / green};
}

}  // namespace vantu::stacking
