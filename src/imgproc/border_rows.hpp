#pragma once

// Resolving borders once per row, so the vector kernels read plain memory.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imgproc/border_mode.hpp"

namespace vantu::imgproc {

// padded[j] = row[border_index(j - radius)] for j in [0, width + 2 radius).
template <class T>
void fill_padded_row(const T* row, std::size_t width, std::size_t radius, BorderMode border, T* padded) {
    std::memcpy(padded + radius, row, width * sizeof(T));
    const auto w = static_cast<std::int64_t>(width);
    const auto r = static_cast<std::int64_t>(radius);
    for (std::int64_t j = 0; j < r; ++j) {
        padded[j] = row[border_index(j - r, width, border)];
        padded[r + w + j] = row[border_index(w + j, width, border)];
    }
}

// rows[j] = the image row border_index(y + j - radius) for j in [0, 2 radius + 1).
template <class T>
void fill_window_rows(const T* image, std::size_t width, std::size_t height, std::size_t y, std::size_t radius,
                      BorderMode border, const T** rows) {
    for (std::size_t j = 0; j <= 2 * radius; ++j) {
        const auto source = static_cast<std::int64_t>(y + j) - static_cast<std::int64_t>(radius);
        rows[j] = image + border_index(source, height, border) * width;
    }
}

}  // namespace vantu::imgproc
