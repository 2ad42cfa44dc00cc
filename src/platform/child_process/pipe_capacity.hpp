#pragma once

// Growing a pipe's kernel buffer, so that large writes pass through in a few wake-ups of the
// two sides instead of one per 64 KiB.

#include <cstddef>
#include <system_error>

namespace vantu::platform {

// Asks the kernel to hold at least `bytes` in the pipe; the error when it refuses (a size
// above /proc/sys/fs/pipe-max-size for an unprivileged process, a descriptor that is not a
// pipe). A refused pipe keeps its capacity and works as before.
std::error_code set_pipe_capacity(int descriptor, std::size_t bytes);

}  // namespace vantu::platform
