#include "stacking/tasks/prefetch_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vantu::stacking {

void prefetch_files(const std::vector<std::filesystem::path>& paths) noexcept {
    constexpr std::size_t buffer_size = 1 << 20;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
    if (!buffer) return;
    for (const std::filesystem::path& path : paths) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) continue;
        for (;;) {
            const ssize_t got = ::read(descriptor, buffer.get(), buffer_size);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        ::close(descriptor);
    }
}

}  // namespace vantu::stacking
