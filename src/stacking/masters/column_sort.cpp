#include "stacking/masters/column_sort.hpp"

#include <xmmintrin.h>

#include <algorithm>

namespace vantu::stacking {
namespace {

__m128 select(__m128 mask, __m128 if_set, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, otherwise));
}

// Row `low` takes the smaller and row `high` the larger value of each column; equal values
// are left where they are, so the multiset of each column is kept exactly (signed zeros too).
void compare_exchange(float* low, float* high, std::size_t columns) {
    std::size_t c = 0;
    for (; c + 4 <= columns; c += 4) {
        const __m128 a = _mm_loadu_ps(low + c), b = _mm_loadu_ps(high + c);
        const __m128 swap = _mm_cmplt_ps(b, a);
        _mm_storeu_ps(low + c, select(swap, b, a));
        _mm_storeu_ps(high + c, select(swap, a, b));
    }
    for (; c < columns; ++c) {
        const float a = low[c], b = high[c];
        if (b < a) {
            low[c] = b;
            high[c] = a;
        }
    }
}

}  // namespace

// Batcher's odd-even merge sort for any row count: the network of the next power of two
// without the comparators that reach past the last row.
void sort_columns(std::span<float> values, std::size_t rows, std::size_t columns) {
    float* data = values.data();
    for (std::size_t p = 1; p < rows; p <<= 1)
        for (std::size_t k = p; k >= 1; k >>= 1)
            for (std::size_t j = k % p; j + k < rows; j += 2 * k)
                for (std::size_t i = 0; i < std::min(k, rows - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        compare_exchange(data + (i + j) * columns, data + (i + j + k) * columns, columns);
}

}  // namespace vantu::stacking
