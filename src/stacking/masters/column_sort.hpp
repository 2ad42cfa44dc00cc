#pragma once

// Sorts many short columns at once: `rows` values for each of `columns` positions, stored row
// after row (value r of column c at values[r * columns + c]). One comparator network for all
// columns, applied a whole row at a time, so that the work has no data-dependent branches and
// runs in vector registers. Each column ends ascending; NaN values leave the order undefined.

#include <cstddef>
#include <span>

namespace vantu::stacking {

void sort_columns(std::span<float> values, std::size_t rows, std::size_t columns);

}  // namespace vantu::stacking
