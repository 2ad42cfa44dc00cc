#pragma once

// Writing all of a byte run to an open file descriptor, retrying interrupted and partial writes.

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace vantu::base {

std::expected<void, std::error_code> write_all_to_descriptor(int descriptor, std::span<const std::byte> bytes);

}  // namespace vantu::base
