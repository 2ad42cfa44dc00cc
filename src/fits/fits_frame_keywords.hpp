#pragma once

// The vocabularies of two keywords the stacking side reads: ROWORDER and BAYERPAT.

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

}  // namespace vantu::fits
