#pragma once

// Where an element's data block lies and how it is stored, from its location and encoding
// attributes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "xisf/xisf_element.hpp"
#include "xisf/xisf_error.hpp"
#include "xisf/xisf_read_context.hpp"

namespace vantu::xisf {

struct AttachmentLocation {
    std::uint64_t position = 0;  // in the monolithic file
    std::uint64_t size = 0;
};

// Bytes decoded from the element's own text ("inline:") or its Data child ("embedded").
struct InlineLocation {
    std::vector<std::byte> bytes;
};
struct EmbeddedLocation {
    std::vector<std::byte> bytes;
};

struct ExternalLocation {
    std::filesystem::path path;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
};

using BlockLocation = std::variant<AttachmentLocation, InlineLocation, EmbeddedLocation, ExternalLocation>;

// The bytes the block holds as stored.
std::uint64_t stored_length(const BlockLocation& location);

enum class ByteOrder : std::uint8_t { Little, Big };

enum class CompressionCodec : std::uint8_t { Zlib, Lz4, Lz4Hc, Zstd };

struct BlockCompression {
    CompressionCodec codec = CompressionCodec::Zlib;
    std::uint64_t uncompressed_size = 0;
    std::optional<std::uint64_t> shuffle_item_size;  // with the "+sh" codecs only; never 0
};

// (compressed size, uncompressed size) of each independently compressed piece, in order.
using SubBlocks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct BlockDescriptor {
    BlockLocation location;
    ByteOrder byte_order = ByteOrder::Little;
    std::optional<BlockCompression> compression{};
    SubBlocks sub_blocks{};           // empty: the whole block is one piece
    std::optional<std::string> checksum{};  // trimmed "algorithm:digest", verified before decoding
};

// Where the element's block lies, from its `location` attribute; `data_child` is the
// element's last Data child (for "embedded").
XisfResult<BlockLocation> resolve_block_location(const XisfElement& element, const XisfElement* data_child,
                                                 const XisfReadContext& context);

// The block of an element from its `location` and encoding attributes. `data_child` is the
// element's last Data child (for "embedded"); `expected_size` the exact decoded byte count
// the caller needs, when it knows one.
XisfResult<BlockDescriptor> read_block_descriptor(const XisfElement& element, const XisfElement* data_child,
                                                  const XisfReadContext& context,
                                                  std::optional<std::uint64_t> expected_size);

// "base64" or "hex" text decoded to bytes.
XisfResult<std::vector<std::byte>> decode_text_block(std::string_view text, std::string_view encoding);

// byteOrder, compression, subblocks and checksum of a located block; each attribute is looked
// up in `primary`, then in `fallback`.
XisfResult<BlockDescriptor> read_block_encoding(const AttributeMap& primary, const AttributeMap& fallback,
                                                BlockLocation location, std::optional<std::uint64_t> expected_size);

}  // namespace vantu::xisf
