/*
 * Screens image planes before they reach the detector drivers, taking the sizes in 64 bits so that
 * an oversized one is refused with an empty list instead of being cut down to a plausible 32-bit
 * value.
 */
#include "core/detect/detect.hpp"

#include <limits>

namespace vantu::core {
namespace {

bool plane_is_searchable(std::size_t len, std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    // Each side is bounded before the two are multiplied, so the product cannot overflow 64 bits.
    // A plane of 65536 x 65536 has 2^32 pixels, one more than the limit, and is refused.
    return width != 0 && height != 0 && width <= limit && height <= limit &&
           width * height <= limit && len == width * height;
}

}  // namespace

StarList detect_stars_checked(std::span<const float> pixels, std::uint64_t width,
                              std::uint64_t height, const DetectOptions& options) {
    if (!plane_is_searchable(pixels.size(), width, height)) return {};
    // The check above makes both narrowing casts lossless.
    return detect_stars_core(pixels, std::uint32_t(width), std::uint32_t(height), options);
}

StarList detect_stars_checked(std::span<const float> pixels, std::uint64_t width,
                              std::uint64_t height, const UnitRange& scale, const DetectOptions& options) {
    if (!plane_is_searchable(pixels.size(), width, height)) return {};
    return detect_stars_core(pixels, std::uint32_t(width), std::uint32_t(height), scale, options);
}

StarList detect_stars_checked(std::span<const std::uint8_t> pixels, std::uint64_t width,
                              std::uint64_t height, const DetectOptions& options) {
    if (!plane_is_searchable(pixels.size(), width, height)) return {};
    return detect_stars_core_u8(pixels, std::uint32_t(width), std::uint32_t(height), options);
}

}  // namespace vantu::core
