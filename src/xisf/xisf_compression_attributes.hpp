#pragma once

// The `compression` and `subblocks` attributes of a data block.

#include <cstdint>
#include <string_view>

#include "xisf/xisf_block.hpp"

namespace vantu::xisf {

// "codec:uncompressed-size" or "codec+sh:uncompressed-size:item-size" (trimmed value).
XisfResult<BlockCompression> parse_compression_attribute(std::string_view value);

// "c1,u1:c2,u2:…" (trimmed value); the sums must match the stored length and the declared
// uncompressed size.
XisfResult<SubBlocks> parse_sub_blocks_attribute(std::string_view value, std::uint64_t stored_length,
                                                 const BlockCompression& compression);

}  // namespace vantu::xisf
