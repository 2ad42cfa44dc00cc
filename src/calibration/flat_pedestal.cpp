/*
 * Estimates the constant offset of a light frame from how its brightness follows the flat. Both
 * images are cut into the same grid of square tiles, each usable tile gives one pair of levels,
 * and a line is fitted through the pairs with outliers clipped. For a light equal to offset +
 * slope * flat, the intercept is the offset. Unsuitable data gives an empty optional, while wrong
 * channel counts or sizes give an error. An image only views its samples, so the caller must keep
 * them alive.
 */
#include "calibration/flat_pedestal.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/checked.hpp"
#include "base/robust_stats.hpp"

namespace vantu::calibration {
namespace {

// Applies to the tiles found at first and again to what remains after each clipping.
constexpr std::size_t minimum_pairs = 32;
// Smallest spread of flat levels that allows a fit. The intercept is extrapolated to level 0, so
// closely packed levels would let small noise move it far.
constexpr float minimum_lever = 0.02f;
constexpr double clip_sigmas = 2.5;
constexpr int fit_passes = 3;

struct TilePair {
    float x;  // the flat's level
    float y;  // the light's level
};

struct Line {
    double intercept;
    double slope;
};

// An image of 4000x3000 gives 3000 / 32 = 93; one of 300x200 would give 6 and is raised to 8.
std::size_t tile_size_for(std::size_t width, std::size_t height) {
    return std::clamp<std::size_t>(std::min(width, height) / 32, 8, 128);
}

// The finite samples of one tile, row by row.
void gather_finite(const PedestalImage& image, std::size_t x0, std::size_t y0, std::size_t size,
                   std::vector<float>& out) {
    out.clear();
    for (std::size_t y = y0; y < y0 + size; ++y) {
        const float* row = image.samples.data() + y * image.width + x0;
        for (std::size_t x = 0; x < size; ++x)
            if (std::isfinite(row[x])) out.push_back(row[x]);
    }
}

std::vector<TilePair> tile_pairs(const PedestalImage& light, const PedestalImage& flat) {
    const std::size_t size = tile_size_for(light.width, light.height);
    std::vector<float> light_samples, flat_samples;
    light_samples.reserve(size * size);
    flat_samples.reserve(size * size);
    std::vector<TilePair> pairs;
    // Whole tiles only: with a width of 4000 and tiles of 93 there are 43 columns, and the last
    // pixel column is left out. An image narrower or lower than one tile yields no pairs.
    for (std::size_t j = 0; j < light.height / size; ++j) {
        for (std::size_t i = 0; i < light.width / size; ++i) {
            gather_finite(light, i * size, j * size, size, light_samples);
            gather_finite(flat, i * size, j * size, size, flat_samples);
            const std::size_t n = light_samples.size();
            // Skips a tile without a finite sample in either image; this also keeps n - 1 below
            // from wrapping.
            if (n == 0 || flat_samples.empty()) continue;
            // Takes the light's level at the 20% rank, so bright samples such as stars hardly
            // raise it. With 100 samples k is 20, the 21st smallest.
            const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(0.2 * static_cast<double>(n))));
            std::nth_element(light_samples.begin(), light_samples.begin() + static_cast<std::ptrdiff_t>(k),
                             light_samples.end());
            pairs.push_back({base::upper_middle_median(flat_samples), light_samples[k]});
        }
    }
    return pairs;
}

std::optional<Line> least_squares_line(const std::vector<TilePair>& pairs) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const TilePair& pair : pairs) {
        const double x = pair.x, y = pair.y;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const auto n = static_cast<double>(pairs.size());
    const double determinant = n * sxx - sx * sx;
    // The determinant vanishes when all x are equal, or when there are no pairs, and then no slope
    // is defined.
    if (std::fabs(determinant) < 2.220446049250313e-16) return std::nullopt;
    const double slope = (n * sxy - sx * sy) / determinant;
    // For the points (1, 3) and (2, 5) the sums are 3, 8, 5 and 13, the determinant is 1, the
    // slope 26 - 24 = 2 and the intercept (8 - 6) / 2 = 1.
    return Line{(sy - slope * sx) / n, slope};
}

double residual(const Line& line, const TilePair& pair) {
    return static_cast<double>(pair.y) - (line.slope * static_cast<double>(pair.x) + line.intercept);
}

// Up to three least-squares fits, each on the pairs within 2.5 sigma of the previous one.
std::optional<Line> clipped_line(std::vector<TilePair> pairs) {
    std::optional<Line> line;
    for (int pass = 1; pass <= fit_passes; ++pass) {
        line = least_squares_line(pairs);
        if (!line) return std::nullopt;
        double squares = 0;
        for (const TilePair& pair : pairs) squares += residual(*line, pair) * residual(*line, pair);
        const double variance = squares / static_cast<double>(pairs.size());
        // An exact fit leaves nothing to clip, so the current line stands.
        if (variance == 0) break;
        const double bound = clip_sigmas * std::sqrt(variance);
        std::vector<TilePair> kept;
        for (const TilePair& pair : pairs)
            if (std::fabs(residual(*line, pair)) <= bound) kept.push_back(pair);
        // This count is checked after the last pass too, although no further fit follows it.
        if (kept.size() < minimum_pairs) return std::nullopt;
        pairs = std::move(kept);
    }
    return line;
}

}  // namespace

std::expected<PedestalImage, PedestalError> make_pedestal_image(std::span<const float> samples, std::size_t width,
                                                               std::size_t height, std::size_t channels) {
    if (width == 0 || height == 0 || channels == 0)
        return std::unexpected(PedestalError{"dimensions and channel count must be non-zero"});
    // Checks for overflow before comparing, since a wrapped product could match the size of a much
    // smaller buffer.
    const auto expected = base::checked_mul(width, height, channels);
    if (!expected) return std::unexpected(PedestalError{"image dimensions overflow"});
    if (samples.size() != *expected)
        return std::unexpected(PedestalError{"pixel buffer has " + std::to_string(samples.size()) +
                                             " samples; expected " + std::to_string(*expected)});
    return PedestalImage{samples, width, height, channels};
}

std::expected<std::optional<float>, PedestalError> fit_flat_pedestal(const PedestalImage& light,
                                                                    const PedestalImage& flat) {
    if (light.channels != 1 || flat.channels != 1)
        return std::unexpected(PedestalError{"the pedestal fit needs mono frames; debayer a colour frame first"});
    // The tile grid is computed from the light alone and then applied to the flat, so differing
    // sizes would pair unrelated areas or read out of bounds.
    if (light.width != flat.width || light.height != flat.height)
        return std::unexpected(PedestalError{"light is " + std::to_string(light.width) + "x" +
                                             std::to_string(light.height) + " but the flat is " +
                                             std::to_string(flat.width) + "x" + std::to_string(flat.height)});

    const std::vector<TilePair> pairs = tile_pairs(light, flat);
    if (pairs.size() < minimum_pairs) return std::optional<float>();
    const auto [lowest, highest] =
        std::minmax_element(pairs.begin(), pairs.end(), [](const TilePair& a, const TilePair& b) { return a.x < b.x; });
    if (highest->x - lowest->x < minimum_lever) return std::optional<float>();

    const std::optional<Line> line = clipped_line(pairs);
    // A negative slope means that the light darkens where the flat brightens, so the line is
    // rejected. A negative intercept is still returned.
    if (!line || line->slope < 0 || !std::isfinite(line->intercept)) return std::optional<float>();
    return std::optional<float>(static_cast<float>(line->intercept));
}

}  // namespace vantu::calibration
