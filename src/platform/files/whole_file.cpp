/*
 * Loads a file into a buffer sized up front, then cuts the buffer to the bytes that arrived. One
 * function makes a single read into a string; the other spreads 4 MiB slices over the pool and
 * joins their results afterwards. Errors from opening, sizing or reading go back to the caller.
 */
#include "platform/files/whole_file.hpp"

#include <algorithm>
#include <span>

#include "platform/files/readable_file.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::platform {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    auto file = ReadableFile::open(path);
    if (!file) return std::unexpected(file.error());
    const auto size = file->size();
    if (!size) return std::unexpected(size.error());
    std::string bytes(static_cast<std::size_t>(*size), '\0');
    const auto got = file->read_at(0, std::as_writable_bytes(std::span(bytes)));
    if (!got) return std::unexpected(got.error());
    bytes.resize(*got);
    return bytes;
}

std::expected<OverwrittenVector<char>, std::error_code> read_whole_large_file(const std::filesystem::path& path) {
    constexpr std::size_t slice_bytes = std::size_t{1} << 22;
    auto file = ReadableFile::open(path);
    if (!file) return std::unexpected(file.error());
    const auto size = file->size();
    if (!size) return std::unexpected(size.error());
    OverwrittenVector<char> bytes(static_cast<std::size_t>(*size));
    // Rounds up, so a 10 MiB file gives three slices, the last of 2 MiB, and an empty file gives
    // none.
    const std::size_t slices = (bytes.size() + slice_bytes - 1) / slice_bytes;
    std::vector<std::expected<std::size_t, std::error_code>> got(slices);
    parallel_for(slices, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t offset = i * slice_bytes;
            // Slices share neither bytes of the buffer nor an element of got, so the workers need
            // no lock.
            got[i] = file->read_at(offset, std::as_writable_bytes(std::span(bytes)).subspan(offset).first(
                                               std::min(slice_bytes, bytes.size() - offset)));
        }
    });
    // As a serial read, the bytes end at the first slice that came back short.
    std::size_t filled = 0;
    for (std::size_t i = 0; i < slices; ++i) {
        if (!got[i]) return std::unexpected(got[i].error());
        filled += *got[i];
        // If the second of three slices brings only 1 MiB, the result ends at 5 MiB; whatever the
        // third returned, even an error, is ignored, as its bytes would follow a gap.
        if (*got[i] < std::min(slice_bytes, bytes.size() - i * slice_bytes)) break;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace vantu::platform
