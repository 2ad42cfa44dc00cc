#pragma once

// What the image data block of a written XISF file holds and how the Image element describes
// it: the raw planar samples (streamed later, optionally with a checksum), or the planar bytes,
// optionally byte-shuffled, compressed in sub-blocks of at most 2^30 bytes when that makes
// them smaller.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "xisf/xisf_error.hpp"
#include "xisf/xisf_write_options.hpp"

namespace vantu::xisf {

struct EncodedImageBlock {
    std::string attribute_text;                      // extra Image attributes, each with a leading space
    std::optional<std::vector<std::byte>> stored_bytes;  // built in memory only when compression was asked for
    std::optional<std::string> codec_text;           // "zlib", "lz4+sh" …; only when compressed
    std::optional<std::int32_t> level;               // normalized 1 to 100; zlib and zstd only
    std::uint64_t stored_size = 0;
    std::optional<ChecksumAlgorithm> checksum;
};

// Expects the checks of validate_xisf_write and validate_xisf_options to have passed.
XisfResult<EncodedImageBlock> encode_xisf_image_block(std::uint64_t width, std::uint64_t height, const XisfPixels& pixels,
                                                      const XisfWriteOptions& options);

// The raw block: channel plane after channel plane, each sample as 4 little-endian bytes,
// staged through a 1 MiB buffer.
XisfResult<void> write_xisf_planar_samples(base::ByteSink& sink, std::uint64_t width, std::uint64_t height,
                                           const XisfPixels& pixels);

}  // namespace vantu::xisf
