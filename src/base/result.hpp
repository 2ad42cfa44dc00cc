#pragma once

// Errors are values: engine operations return std::expected<T, E>, where E carries the text
// the caller finally sees. These one-line checks keep parsers flat.

#include <expected>
#include <utility>

// Evaluates an expected; on error returns the error (converted to the function's error type).
#define VANTU_TRY(expr)                                                        \
    ({                                                                         \
        auto&& vantu_try_result_ = (expr);                                     \
        if (!vantu_try_result_) return std::unexpected(std::move(vantu_try_result_).error()); \
        std::move(vantu_try_result_).value();                                  \
    })

// Returns std::unexpected(error) when cond holds.
#define VANTU_RETURN_IF(cond, error)                      \
    do {                                                  \
        if (cond) return std::unexpected(error);          \
    } while (0)
