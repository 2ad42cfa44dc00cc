/*
 * Reads the paths one after another on the calling thread, overwriting one shared buffer.
 */
#include "stacking/tasks/prefetch_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files/input_file.hpp"

namespace vantu::stacking {

void prefetch_files(const std::vector<std::filesystem::path>& paths) noexcept {
    constexpr std::size_t buffer_size = 1 << 20;
    // A throwing new would terminate the program on failure, since the function is noexcept.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
    if (!buffer) return;
    for (const std::filesystem::path& path : paths) {
        const auto descriptor = platform::open_input_file(path);
        if (!descriptor) continue;
        for (;;) {
            const ssize_t got = ::read(descriptor->get(), buffer.get(), buffer_size);
            if (got > 0) continue;
            // A read interrupted by a signal is retried; 0, the end of file, leaves the loop.
            if (got < 0 && errno == EINTR) continue;
            break;
        }
    }
}

}  // namespace vantu::stacking
