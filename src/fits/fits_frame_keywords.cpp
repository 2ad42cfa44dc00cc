/*
 * Maps the text of two header keywords to enums, and a Bayer pattern back to its name; unknown
 * text is not an error but becomes Other or an empty optional.
 */
#include "fits/fits_frame_keywords.hpp"

#include <string>

#include "base/ascii_case.hpp"

namespace vantu::fits {

RowOrder parse_row_order(std::string_view text) {
    const std::string key = base::trimmed_ascii_upper(text);
    if (key == "TOP-DOWN") return RowOrder::TopDown;
    if (key == "BOTTOM-UP") return RowOrder::BottomUp;
    return RowOrder::Other;
}

std::optional<BayerPattern> parse_bayer_pattern(std::string_view text) {
    const std::string key = base::trimmed_ascii_upper(text);
    if (key == "RGGB") return BayerPattern::Rggb;
    if (key == "BGGR") return BayerPattern::Bggr;
    if (key == "GRBG") return BayerPattern::Grbg;
    if (key == "GBRG") return BayerPattern::Gbrg;
    return std::nullopt;
}

std::string_view bayer_pattern_name(BayerPattern pattern) {
    static constexpr std::string_view names[] = {"RGGB", "BGGR", "GRBG", "GBRG"};
    // Indexed by the enum's value, so the names must stay in BayerPattern's declaration order:
    // Grbg is 2 and yields "GRBG".
    return names[static_cast<int>(pattern)];
}

}  // namespace vantu::fits
