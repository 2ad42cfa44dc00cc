#pragma once

// Reading a located data block from where it lives: its stored bytes, and the samples of an
// Image block with its checksum verified.

#include <cstddef>
#include <vector>

#include "platform/files/readable_file.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_image_element.hpp"
#include "xisf/xisf_samples.hpp"

namespace vantu::xisf {

// The block's bytes as stored (`file` is the open monolithic file).
XisfResult<std::vector<std::byte>> read_stored_bytes(const BlockLocation& location, const platform::ReadableFile& file);

// The image's samples in stored order: read, verified against the block's checksum,
// decompressed and unshuffled as the block says. The checksum covers exactly the bytes
// decoded; a mismatch is reported before any decoding failure.
XisfResult<SampleBuffer> read_block_samples(const XisfImageHeader& image, const platform::ReadableFile& file);

}  // namespace vantu::xisf
