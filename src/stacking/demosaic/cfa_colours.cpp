#include "stacking/demosaic/cfa_colours.hpp"

#include <string_view>

namespace vantu::stacking {

CfaColours::CfaColours(fits::BayerPattern pattern, std::uint64_t x_offset, std::uint64_t y_offset)
    : column_shift_(static_cast<std::int64_t>(x_offset & 1)), row_shift_(static_cast<std::int64_t>(y_offset & 1)) {
    const std::string_view name = fits::bayer_pattern_name(pattern);
    for (int i = 0; i < 4; ++i) cell_[i / 2][i % 2] = name[i] == 'R' ? 0 : name[i] == 'G' ? 1 : 2;
}

}  // namespace vantu::stacking
