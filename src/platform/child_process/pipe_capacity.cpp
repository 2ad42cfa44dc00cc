/*
 * Sets a pipe's buffer size through fcntl, which takes an int, so a larger request is cut to
 * INT_MAX instead of turning negative.
 */
#include "platform/child_process/pipe_capacity.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vantu::platform {

std::error_code set_pipe_capacity(int descriptor, std::size_t bytes) {
    const int asked = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
    if (::fcntl(descriptor, F_SETPIPE_SZ, asked) < 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace vantu::platform
