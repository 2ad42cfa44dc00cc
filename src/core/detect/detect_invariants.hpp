#pragma once

// The drivers' preconditions, checked as invariants: a violation is a fault of the caller in
// the engine, not a user error.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/detect/detect.hpp"

namespace vantu::core {

inline void check_driver_call(std::size_t len, std::uint32_t width, std::uint32_t height,
                              const DetectOptions& options) {
    if (width == 0 || height == 0 || len != std::size_t(width) * height ||
        std::size_t(width) * height > UINT32_MAX)
        throw std::logic_error("star detector called with an inconsistent plane");
    if (options.tile_size == 0) throw std::logic_error("star detector called with tile_size 0");
}

}  // namespace vantu::core
