#pragma once

// Star detector: a robust background and noise per square tile, a signal plane of the
// samples that clear `sigma` times their tile's noise, 8-connected regions of positive signal
// and an acceptance test on each region's intensity-weighted moments. The two parallel stages
// run on the global pool; the result does not depend on the number of workers.

#include <cstdint>
#include <span>

#include "core/star.hpp"

namespace vantu::core {

struct DetectOptions {
    std::uint64_t max_stars = 500;      // the brightest this many are returned
    std::uint32_t tile_size = 64;       // side of the background tiles; at least 1
    float sigma = 4.0f;                 // threshold in units of the tile noise
    std::uint32_t min_area = 3;         // smallest accepted region, pixels, inclusive
    std::uint32_t max_area = 20000;     // largest accepted region, pixels, inclusive
    float max_elongation = 2.5f;        // largest ratio of the principal standard deviations
    std::uint32_t ignore_border = 0;    // centroids this close to an edge are refused
};

// A plane read as (v - minimum) / range, formed in double precision and rounded to float, with
// non-finite samples read as 0: the plane rescaled to [0, 1] over its finite values when
// minimum and range are their least value and their extent.
struct UnitRange {
    double minimum;
    double range;
};

// The drivers, on a row-major plane of width x height samples. Callers guarantee
// width, height > 0, width * height < 2^32, pixels.size() == width * height and tile_size >= 1.
StarList detect_stars_core(std::span<const float> pixels, std::uint32_t width,
                           std::uint32_t height, const DetectOptions& options);
// The same on the plane read through `scale`, a band of rows at a time, so that the rescaled
// plane is never written out whole.
StarList detect_stars_core(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                           const UnitRange& scale, const DetectOptions& options);
// Bytes; fluxes and peaks come in units of full scale (255 counts = 1.0).
StarList detect_stars_core_u8(std::span<const std::uint8_t> pixels, std::uint32_t width,
                              std::uint32_t height, const DetectOptions& options);

// The entries for every caller: an empty list for a zero width or height, a plane whose
// length is not width * height, or a pixel count beyond 32 bits; otherwise the driver.
// tile_size must be at least 1.
StarList detect_stars_checked(std::span<const float> pixels, std::uint64_t width,
                              std::uint64_t height, const DetectOptions& options);
StarList detect_stars_checked(std::span<const float> pixels, std::uint64_t width,
                              std::uint64_t height, const UnitRange& scale, const DetectOptions& options);
StarList detect_stars_checked(std::span<const std::uint8_t> pixels, std::uint64_t width,
                              std::uint64_t height, const DetectOptions& options);

}  // namespace vantu::core
