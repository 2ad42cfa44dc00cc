#pragma once

// Elements of chosen ranks among float samples, found on the pool without ordering them all.

#include <cstddef>
#include <span>
#include <vector>

namespace vantu::stretch {

// result[j] = the element of rank ranks[j] (from 0) of `values` in ascending total order, so
// -0 ranks below +0. Every rank must be below values.size(). The values are left as they are.
std::vector<float> samples_at_ranks(std::span<const float> values, std::span<const std::size_t> ranks);

}  // namespace vantu::stretch
