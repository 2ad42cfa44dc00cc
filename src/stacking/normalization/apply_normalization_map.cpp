/*
 * Applies a fitted map's gains and offsets to an image in place, splitting the work over the
 * thread pool. The whole-image entry point checks for equal shapes and forwards to the region one
 * at (0, 0), which hands global maps to the global routine and works through local maps in bands
 * of rows. Validation is repeated at each entry point because each can be called alone.
 */
#include "stacking/normalization/apply_normalization_map.hpp"

#include <algorithm>
#include <string>

#include "base/checked.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/normalization/gain_offset_kernels.hpp"
#include "stacking/normalization/local_normalization_rows.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t band_rows = 64;
constexpr std::size_t global_chunk_pixels = 4096;

std::unexpected<StackError> refuse(std::string text) { return std::unexpected(StackError::normalization(std::move(text))); }

}  // namespace

std::expected<void, StackError> apply_global_normalization(const NormalizationMap& map, StackImage& image) {
    if (auto valid = validate_normalization_map(map); !valid) return valid;
    if (!map.is_global()) return refuse("normalization map is not global");
    if (image.channels() != map.channels) return refuse("normalization channel count does not match");
    const std::span<float> samples = image.samples();
    // A whole number of pixels, so every chunk starts at channel 0 and the gains stay aligned with
    // the interleaved samples.
    const std::size_t chunk = global_chunk_pixels * image.channels();
    // Rounds up: 10000 pixels of 3 channels give 30000 samples in chunks of 12288, hence 3 chunks,
    // the last holding 5424.
    const std::size_t chunks = (samples.size() + chunk - 1) / chunk;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t start = k * chunk;
            apply_gain_offset_rows(samples.subspan(start, std::min(chunk, samples.size() - start)), map.gains,
                                   map.offsets);
        }
    });
    return {};
}

std::expected<void, StackError> normalize_region_to_grid(const NormalizationMap& map, StackImage& image,
                                                         std::uint64_t x0, std::uint64_t y0) {
    if (auto valid = validate_normalization_map(map); !valid) return valid;
    // A plain sum could wrap to a small value and pass the bounds test below.
    const auto right = base::checked_add(x0, image.width());
    const auto bottom = base::checked_add(y0, image.height());
    if (!right || !bottom) return refuse("normalization region overflows");
    if (image.channels() != map.channels || *right > map.width || *bottom > map.height)
        return refuse("normalization region exceeds the fitted image grid");
    // One tile covers the whole grid, so the region's position no longer matters.
    if (map.is_global()) return apply_global_normalization(map, image);

    const NormalizationAxisWeights columns = normalization_map_axis_weights(map, x0, image.width());
    const std::span<float> samples = image.samples();
    const std::size_t row_length = image.width() * image.channels();
    const std::size_t bands = (image.height() + band_rows - 1) / band_rows;
    platform::parallel_for(bands, 1, [&](std::size_t begin, std::size_t end) {
        // Each parallel range owns its cache, so ranges running together share none, while the
        // bands within a range reuse it.
        NormalizationRowCache cache;
        for (std::size_t band = begin; band < end; ++band) {
            const std::size_t first = band * band_rows;
            const std::size_t rows = std::min(band_rows, image.height() - first);
            // The row is given in grid coordinates: with y0 = 100, band 1 starts at image row 64
            // and grid row 164.
            apply_local_normalization_rows(columns, cache, samples.subspan(first * row_length, rows * row_length),
                                           y0 + first);
        }
    });
    return {};
}

std::expected<void, StackError> apply_normalization_map_checked(const NormalizationMap& map, StackImage& image) {
    if (auto valid = validate_normalization_map(map); !valid) return valid;
    // The region check alone would accept a smaller image at the origin.
    if (map.width != image.width() || map.height != image.height() || map.channels != image.channels())
        return refuse("normalization map and image dimensions do not match");
    return normalize_region_to_grid(map, image, 0, 0);
}

}  // namespace vantu::stacking
