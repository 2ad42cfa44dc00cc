#pragma once

// A result vector filled by an operation that writes into a caller's buffer.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "imgproc/imgproc_error.hpp"
#include "platform/memory/huge_pages.hpp"

namespace vantu::imgproc {

// fill(std::span<T>) -> std::expected<void, ImgprocError>, writing all `count` values.
template <class T, class Fill>
std::expected<std::vector<T>, ImgprocError> vector_result(std::size_t count, Fill fill) {
    auto values = platform::zeroed_large_vector<T>(count);
    VANTU_TRY(fill(std::span<T>(values)));
    return values;
}

}  // namespace vantu::imgproc
