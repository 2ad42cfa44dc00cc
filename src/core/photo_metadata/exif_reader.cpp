/*
 * Runs the path from raw bytes to parsed EXIF fields: probe the head, recognise the container,
 * locate the block, then parse it. The locator answers with either a window into the source or a
 * buffer of its own, and both go through read_tiff_ifds. Each step's failure ends the read with an
 * ExifLocateError.
 */
#include "core/photo_metadata/exif_reader.hpp"

#include <algorithm>
#include <vector>

#include "core/photo_metadata/exif_container.hpp"
#include "core/photo_metadata/tiff_ifd_reader.hpp"

namespace vantu::core::photo_metadata {

std::expected<ExifBlock, ExifLocateError> read_exif(ByteSource& source,
                                                    std::span<const ExifTag> wanted) {
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(container_probe_length, source.size()));
    if (auto read = source.read_exact(0, head); !read)
        return std::unexpected(ExifLocateError::failed(read.error()));
    const auto container = recognise_container(head);
    if (!container)
        return std::unexpected(ExifLocateError{ExifLocateError::Kind::unrecognised_container, {}});
    auto place = locate_exif_block(source, *container);
    if (!place) return std::unexpected(place.error());

    std::expected<ExifBlock, std::string> block;
    if (const auto* window = std::get_if<ByteWindow>(&*place)) {
        block = read_tiff_ifds(source, *window, wanted);
    } else {
        const auto& bytes = std::get<std::vector<std::uint8_t>>(*place);
        // Reads from the buffer held by place, so the window starts at 0 and spans it whole.
        MemoryByteSource memory(bytes);
        block = read_tiff_ifds(memory, ByteWindow{0, bytes.size()}, wanted);
    }
    if (!block) return std::unexpected(ExifLocateError::failed(block.error()));
    return std::move(*block);
}

}  // namespace vantu::core::photo_metadata
