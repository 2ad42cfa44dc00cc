#pragma once

// Writing all of a byte run to an open file descriptor, retrying interrupted and partial writes.
// A pipe whose reader is gone fails with EPIPE and never raises SIGPIPE in the process: the
// signal is blocked in the writing thread for the call, and one it caused is dropped.

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

#include "platform/function_ref.hpp"

namespace vantu::platform {

std::expected<void, std::error_code> write_all_to_descriptor(int descriptor, std::span<const std::byte> bytes);

// The same for a non-blocking descriptor (a pipe to a child, say) whose reader may take its
// time: while it waits, `should_stop` is asked at least every `interval` and at once when a
// signal interrupts the wait. False when it said stop, with part of the bytes written.
std::expected<bool, std::error_code> write_all_unless_stopped(int descriptor, std::span<const std::byte> bytes,
                                                              FunctionRef<bool()> should_stop,
                                                              std::chrono::milliseconds interval);

}  // namespace vantu::platform
