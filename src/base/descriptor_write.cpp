/*
 * Repeats write(2) on the unwritten tail of a byte run; an empty run succeeds without a system
 * call.
 */
#include "base/descriptor_write.hpp"

#include <cerrno>
#include <unistd.h>

namespace vantu::base {

std::expected<void, std::error_code> write_all_to_descriptor(int descriptor, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            // A call interrupted before writing anything reports EINTR, so the same tail is tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        // A descriptor that accepts nothing would otherwise loop forever.
        if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace vantu::base
