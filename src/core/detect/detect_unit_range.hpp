#pragma once

// The unit-range rescale the float detector reads a plane through.

#include <cstddef>

#include "core/detect/detect.hpp"

namespace vantu::core {

// target[i] = (source[i] - minimum) / range in double precision, rounded to float; 0 where
// source[i] is not finite. The best build this processor runs; every build gives the same bits.
void rescale_to_unit_range(const float* source, float* target, std::size_t count, const UnitRange& scale);

// The builds, each callable directly (tests compare them).
namespace avx512 {
void rescale_to_unit_range(const float* source, float* target, std::size_t count, const UnitRange& scale);
}  // namespace avx512
namespace baseline {
void rescale_to_unit_range(const float* source, float* target, std::size_t count, const UnitRange& scale);
}  // namespace baseline

// One sample the same way.
float unit_range_sample(float value, const UnitRange& scale);

}  // namespace vantu::core
