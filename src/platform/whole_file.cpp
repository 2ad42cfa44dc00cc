/*
 * Reads a file into a string sized from its stated length, and goes on reading until a read comes
 * back short.
 */
#include "platform/whole_file.hpp"

#include <algorithm>
#include <span>

#include "platform/readable_file.hpp"

namespace vantu::platform {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    auto file = ReadableFile::open(path);
    if (!file) return std::unexpected(file.error());
    const auto size = file->size();
    if (!size) return std::unexpected(size.error());
    // One byte past the stated size tells whether the file ended there.
    std::string bytes(static_cast<std::size_t>(*size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        const auto window = std::as_writable_bytes(std::span(bytes)).subspan(filled);
        const auto got = file->read_at(filled, window);
        if (!got) return std::unexpected(got.error());
        filled += *got;
        if (*got < window.size()) break;
        // A full window means the file went past its stated size: 10 stated bytes give an 11-byte
        // buffer, and if all 11 fill, it grows to max(22, 4096) = 4096.
        bytes.resize(std::max<std::size_t>(2 * bytes.size(), 4096));
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace vantu::platform
