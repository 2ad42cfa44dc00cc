#pragma once

// How neighbourhood filters find a sample outside the image. The mapping is applied to each
// axis on its own (columns with the width, rows with the height).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::imgproc {

enum class BorderMode {
    ignore,      // the sample does not exist (binary morphology only)
    replicate,   // nearest edge sample
    reflect,     // ..., 2, 1, 0, 0, 1, 2, ...
    reflect101,  // ..., 2, 1, 0, 1, 2, ...
};

// Maps coordinate i onto [0, n) for an axis of n >= 1 samples. Never called with `ignore`.
// Both reflecting modes fold repeatedly, so a radius larger than the axis stays inside.
inline std::size_t border_index(std::int64_t i, std::uint64_t n, BorderMode mode) {
    const auto length = static_cast<std::int64_t>(n);
    if (i >= 0 && i < length) return static_cast<std::size_t>(i);
    if (mode == BorderMode::replicate) return i < 0 ? 0 : n - 1;
    if (mode == BorderMode::reflect101 && n == 1) return 0;
    // One fold per period: reduce first so huge offsets cost no more than small ones.
    const std::int64_t period = mode == BorderMode::reflect ? 2 * length : 2 * length - 2;
    i %= period;
    if (i < 0) i += period;
    if (i >= length) i = mode == BorderMode::reflect ? period - 1 - i : period - i;
    return static_cast<std::size_t>(i);
}

// The option word of a mode after ASCII lower-casing; nullopt for any other word.
std::optional<BorderMode> border_mode_from_word(std::string_view word);

}  // namespace vantu::imgproc
