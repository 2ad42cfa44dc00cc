#pragma once

// Decompressing data blocks (zlib, LZ4, LZ4HC, zstd; whole or in sub-blocks) and undoing the
// byte shuffle applied before compression.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/buffer.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_byte_source.hpp"

namespace vantu::xisf {

// The block's bytes after decompression, exactly the declared uncompressed size long.
XisfResult<base::Buffer<std::byte>> decompress_block(BlockByteSource& source, const BlockDescriptor& block);

// The same into `output`, which holds exactly the declared uncompressed size.
XisfResult<void> decompress_block_into(BlockByteSource& source, const BlockDescriptor& block, std::span<std::byte> output);

// Shuffled bytes (byte j of every item together) back in item order; trailing bytes that
// make no whole item stay at the end.
XisfResult<base::Buffer<std::byte>> unshuffle_bytes(std::span<const std::byte> shuffled, std::uint64_t item_size);

}  // namespace vantu::xisf
