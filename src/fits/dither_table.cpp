#include "fits/dither_table.hpp"

#include <cmath>

namespace vantu::fits {

const std::array<float, kDitherTableSize>& dither_table() {
    static const std::array<float, kDitherTableSize> table = [] {
        // Park and Miller's minimal standard generator, in doubles as the convention has it.
        constexpr double a = 16807.0;
        constexpr double m = 2147483647.0;
        std::array<float, kDitherTableSize> values{};
        double seed = 1.0;
        for (float& value : values) {
            const double temp = a * seed;
            seed = temp - m * std::trunc(temp / m);
            value = static_cast<float>(seed / m);
        }
        return values;
    }();
    return table;
}

}  // namespace vantu::fits
