#pragma once

#include <cstddef>

#include "platform/function_ref.hpp"

namespace vantu::imgproc {

// Calls body(row_begin, row_end) over disjoint bands covering [0, height): on the calling
// thread for images of fewer than 16384 samples, otherwise on the pool. Bodies write only
// their own rows, so the result never depends on the split.
void for_each_row_band(std::size_t width, std::size_t height,
                       platform::FunctionRef<void(std::size_t row_begin, std::size_t row_end)> body);

}  // namespace vantu::imgproc
