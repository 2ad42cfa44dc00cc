/*
 * Parses the `compression` attribute into codec, expanded size and shuffle item size, and the
 * `subblocks` attribute into a list of piece sizes. The compression has to be parsed first,
 * because the piece sizes are checked against its expanded size as well as against the stored
 * length.
 */
#include "xisf/xisf_compression_attributes.hpp"

#include <string>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

XisfResult<BlockCompression> parse_compression_attribute(std::string_view value) {
    const auto parts = split_all(value, ':');
    if (parts.size() != 2 && parts.size() != 3)
        return std::unexpected(XisfError::malformed("invalid compression descriptor " + std::string(value)));
    std::string_view codec_name = base::trim_white_space(parts[0]);
    // The suffix is cut off so that shuffled and plain forms share the codec names below.
    // "zstd+sh:8000:2" gives Zstd, 8000 bytes and items of 2.
    const bool shuffled = codec_name.size() >= 3 && codec_name.ends_with("+sh");
    if (shuffled) codec_name.remove_suffix(3);

    BlockCompression compression;
    if (codec_name == "zlib") compression.codec = CompressionCodec::Zlib;
    else if (codec_name == "lz4") compression.codec = CompressionCodec::Lz4;
    else if (codec_name == "lz4hc") compression.codec = CompressionCodec::Lz4Hc;
    else if (codec_name == "zstd") compression.codec = CompressionCodec::Zstd;
    else return std::unexpected(XisfError::unsupported("compression codec " + std::string(codec_name)));

    compression.uncompressed_size = VANTU_TRY(parse_unsigned_decimal(parts[1]));
    // The third field must be there exactly when the codec is shuffled: "lz4:8000" and
    // "lz4+sh:8000:2" pass, while "lz4+sh:8000" and "lz4:8000:2" are refused.
    if (shuffled) {
        if (parts.size() != 3)
            return std::unexpected(XisfError::malformed("missing shuffle item size in " + std::string(value)));
        compression.shuffle_item_size = VANTU_TRY(parse_unsigned_decimal(parts[2]));
    } else if (parts.size() == 3) {
        return std::unexpected(XisfError::malformed("unexpected compression parameter in " + std::string(value)));
    }
    return compression;
}

XisfResult<SubBlocks> parse_sub_blocks_attribute(std::string_view value, std::uint64_t stored_length,
                                                 const BlockCompression& compression) {
    SubBlocks sub_blocks;
    // Sums saturate: a saturated sum can only disagree with the block's real sizes.
    std::uint64_t compressed_sum = 0, uncompressed_sum = 0;
    const auto add = [](std::uint64_t& sum, std::uint64_t value) {
        // On overflow the builtin stores the wrapped sum, which is replaced by the maximum. Later
        // additions cannot bring it down again.
        if (__builtin_add_overflow(sum, value, &sum)) sum = UINT64_MAX;
    };
    for (const std::string_view part : split_all(value, ':')) {
        const std::size_t comma = part.find(',');
        if (comma == std::string_view::npos)
            return std::unexpected(XisfError::malformed("invalid compression subblocks " + std::string(value)));
        const std::uint64_t compressed = VANTU_TRY(parse_unsigned_decimal(part.substr(0, comma)));
        const std::uint64_t uncompressed = VANTU_TRY(parse_unsigned_decimal(part.substr(comma + 1)));
        add(compressed_sum, compressed);
        add(uncompressed_sum, uncompressed);
        sub_blocks.emplace_back(compressed, uncompressed);
    }
    // Both totals must agree, so the pieces account for every stored and every expanded byte.
    // "40,100:60,150" fits only a block of 100 stored bytes that declares 250 uncompressed.
    if (compressed_sum != stored_length || uncompressed_sum != compression.uncompressed_size)
        return std::unexpected(XisfError::malformed(
            "subblocks hold " + std::to_string(compressed_sum) + " compressed and " + std::to_string(uncompressed_sum) +
            " uncompressed bytes; the block holds " + std::to_string(stored_length) + " and should expand to " +
            std::to_string(compression.uncompressed_size)));
    return sub_blocks;
}

}  // namespace vantu::xisf
