#pragma once

#include <string>

namespace vantu::base {

// `value` with exactly `decimals` digits after the point, correctly rounded from its exact
// binary value (ties to even); "NaN", "inf" and "-inf" for the non-finite.
std::string format_fixed(double value, int decimals);

}  // namespace vantu::base
