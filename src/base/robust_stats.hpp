#pragma once

// Robust location and scale by selection, under the IEEE total order (a NaN with the sign
// bit clear ranks above +inf, one with it set below -inf), never by a full sort.

#include <span>

namespace vantu::base {

// Scales a median absolute deviation to the standard deviation of a normal distribution.
inline constexpr float mad_to_sigma = 1.4826f;

// Median: the middle sample for an odd count, the mean of the two middle samples,
// (lower + upper) * 0.5 in the values' own precision, for an even count. An empty span
// gives 0.
float median(std::span<const float> values);
double median(std::span<const double> values);

// Upper-middle median: the value of 0-based rank floor(n / 2), nothing averaged. An empty
// span gives 0.
float upper_middle_median(std::span<const float> values);
// The same, free to reorder `values` instead of copying them.
float upper_middle_median_in_place(std::span<float> values);

// Median of |v - center| (subtraction, then absolute value, in the values' precision).
float median_absolute_deviation(std::span<const float> values, float center);
double median_absolute_deviation(std::span<const double> values, double center);

}  // namespace vantu::base
