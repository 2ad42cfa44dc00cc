#pragma once

// Where writers put their bytes: a file, a buffer in memory, or a buffered writer in front
// of either.

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace vantu::base {

class ByteSink {
public:
    // Takes all of `bytes` or fails with the operating system's error.
    virtual std::expected<void, std::error_code> write(std::span<const std::byte> bytes) = 0;

protected:
    ~ByteSink() = default;
};

}  // namespace vantu::base
