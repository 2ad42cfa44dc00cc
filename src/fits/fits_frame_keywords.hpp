#pragma once

// The vocabularies of two keywords the stacking side reads: ROWORDER and BAYERPAT.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::fits {

enum class RowOrder { TopDown, BottomUp, Other };

enum class BayerPattern { Rggb, Bggr, Grbg, Gbrg };

// "TOP-DOWN" / "BOTTOM-UP" after trimming, ASCII letters compared without case.
RowOrder parse_row_order(std::string_view text);

// "RGGB", "BGGR", "GRBG" or "GBRG" after trimming, without case; none for anything else.
std::optional<BayerPattern> parse_bayer_pattern(std::string_view text);

// "RGGB", "BGGR", "GRBG" or "GBRG".
std::string_view bayer_pattern_name(BayerPattern pattern);

// The channel (0 red, 1 green, 2 blue) of the pattern's cell at row `row` mod 2 and column
// `column` mod 2.
inline std::uint8_t bayer_cell_channel(BayerPattern pattern, std::uint64_t row, std::uint64_t column) {
    static constexpr std::uint8_t cells[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
    static_assert(int(BayerPattern::Rggb) == 0 && int(BayerPattern::Bggr) == 1 && int(BayerPattern::Grbg) == 2 &&
                  int(BayerPattern::Gbrg) == 3);
    return cells[static_cast<int>(pattern)][(row % 2) * 2 + column % 2];
}

}  // namespace vantu::fits
