#pragma once

// Small sample buffers written out in tests.

#include <vector>

#include "base/buffer.hpp"

namespace vantu::stacking {

inline base::Buffer<float> samples_of(const std::vector<float>& values) { return base::copied_buffer<float>(values); }

}  // namespace vantu::stacking
