#pragma once

// Writing all of a byte run to an open file descriptor, retrying interrupted and partial writes.
// A pipe whose reader is gone fails with EPIPE and never raises SIGPIPE in the process: the
// signal is blocked in the writing thread for the call, and one it caused is dropped.

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace vantu::platform {

std::expected<void, std::error_code> write_all_to_descriptor(int descriptor, std::span<const std::byte> bytes);

}  // namespace vantu::platform
