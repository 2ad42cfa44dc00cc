#pragma once

// Checked size arithmetic: every size read from a file or given by a caller goes through
// these before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantu::base {

inline std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
    std::size_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b, std::size_t c) {
    const auto ab = checked_mul(a, b);
    return ab ? checked_mul(*ab, c) : std::nullopt;
}

inline std::optional<std::size_t> checked_add(std::size_t a, std::size_t b) {
    std::size_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

}  // namespace vantu::base
