/*
 * Turns interleaved float samples into the planar bytes of the image data block and builds the
 * Image attributes that describe them. With compression the whole block is built in memory;
 * without it encode_xisf_image_block reports just the size, and write_xisf_planar_samples streams
 * the bytes later. Both paths draw their bytes from for_each_planar_portion, so a checksum taken
 * while encoding matches the streamed block as long as the caller passes the same, unchanged
 * pixels to both calls.
 */
#include "xisf/xisf_image_block_encoding.hpp"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "base/restrict_false_positive.hpp"
#include "base/result.hpp"
#include "xisf/xisf_checksum.hpp"

namespace vantu::xisf {

namespace {

// 2^20 bytes hold 262144 floats, the largest portion handed out at once.
constexpr std::size_t kStagingBytes = 1 << 20;
// Stays below the int sizes that LZ4 takes, so the casts in compress_sub_block cannot overflow.
constexpr std::uint64_t kSubBlockBytes = std::uint64_t{1} << 30;
// The size of one float sample; it is also written into the compression attribute, so the two must
// agree.
constexpr std::size_t kShuffleItemSize = 4;

// The portions are the floats' own memory seen as bytes, with no swap anywhere on the way out.
static_assert(std::endian::native == std::endian::little, "samples are staged in host byte order");

// Calls `portion(bytes)` with the planar little-endian bytes in order, at most 1 MiB at a
// time, never across the end of a plane.
template <class Portion>
XisfResult<void> for_each_planar_portion(const XisfPixels& pixels, std::uint64_t pixel_count, Portion&& portion) {
    const std::uint64_t channels = pixels.channel_count();
    constexpr std::size_t per_portion = kStagingBytes / sizeof(float);
    // An image smaller than one portion gets a buffer of just its pixel count.
    std::vector<float> staging(static_cast<std::size_t>(std::min<std::uint64_t>(per_portion, pixel_count)));
    for (std::uint64_t channel = 0; channel < channels; ++channel) {
        for (std::uint64_t start = 0; start < pixel_count; start += per_portion) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(per_portion, pixel_count - start));
            // Samples lie pixel by pixel: in an RGB image the green value of pixel 5 is sample 5 *
            // 3 + 1 = 16.
            for (std::size_t i = 0; i < count; ++i) staging[i] = pixels.samples[(start + i) * channels + channel];
            // The span points into the staging buffer, which the next round overwrites, so the
            // callee must use or copy the bytes before it returns. An error from it ends the walk.
            VANTU_TRY(portion(std::as_bytes(std::span(staging.data(), count))));
        }
    }
    return {};
}

// The leading space lets the result be appended directly after other attributes.
std::string checksum_attribute(ChecksumAlgorithm algorithm, const std::string& digest) {
    return std::string(" checksum=\"") + checksum_algorithm_name(algorithm) + ":" + digest + "\"";
}

// Groups bytes by their place within the item, which tends to help compression because
// neighbouring floats often share their high bytes. Two items a0 a1 a2 a3 b0 b1 b2 b3 become a0 b0
// a1 b1 a2 b2 a3 b3.
std::vector<std::byte> shuffled(std::span<const std::byte> bytes) {
    std::vector<std::byte> out(bytes.size());
    const std::size_t items = bytes.size() / kShuffleItemSize;
    std::size_t at = 0;
    for (std::size_t j = 0; j < kShuffleItemSize; ++j)
        for (std::size_t item = 0; item < items; ++item) out[at++] = bytes[item * kShuffleItemSize + j];
    // Bytes after the last whole item keep their order at the end; float samples leave none.
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(items * kShuffleItemSize), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

XisfError compression_failed() { return XisfError::io("compressing into memory cannot fail"); }

// Each codec gets an output buffer of its worst-case size, which is cut to the real length
// afterwards.
XisfResult<std::vector<std::byte>> compress_sub_block(std::span<const std::byte> input, CompressionCodec codec, int level) {
    std::vector<std::byte> out;
    switch (codec) {
        case CompressionCodec::Zlib: {
            // Goes into compress2 as the capacity and comes back as the compressed length.
            uLongf size = compressBound(static_cast<uLong>(input.size()));
            out.resize(size);
            if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(input.data()),
                          static_cast<uLong>(input.size()), level) != Z_OK)
                return std::unexpected(compression_failed());
            out.resize(size);
            return out;
        }
        case CompressionCodec::Lz4:
        case CompressionCodec::Lz4Hc: {
            const int input_size = static_cast<int>(input.size());
            out.resize(static_cast<std::size_t>(LZ4_compressBound(input_size)));
            const int size = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
                                                  input_size, static_cast<int>(out.size()));
            // LZ4 signals failure with 0, not with an error code.
            if (size <= 0) return std::unexpected(compression_failed());
            out.resize(static_cast<std::size_t>(size));
            return out;
        }
        case CompressionCodec::Zstd: {
            out.resize(ZSTD_compressBound(input.size()));
            const std::size_t size = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), level);
            // An error comes back as a size value too, so it must be tested before the resize.
            if (ZSTD_isError(size)) return std::unexpected(compression_failed());
            out.resize(size);
            return out;
        }
    }
    // Reached only by a value that is no enumerator.
    return std::unexpected(compression_failed());
}

// Both ends of the range are inclusive.
struct LevelRange {
    int default_level, lo, hi;
};

// None means that the codec has no level to choose or to report.
std::optional<LevelRange> level_range(CompressionCodec codec) {
    if (codec == CompressionCodec::Zlib) return LevelRange{6, 0, 9};
    if (codec == CompressionCodec::Zstd) return LevelRange{3, 1, 22};
    return std::nullopt;
}

const char* codec_name(CompressionCodec codec) {
    switch (codec) {
        case CompressionCodec::Zlib: return "zlib";
        case CompressionCodec::Lz4: return "lz4";
        case CompressionCodec::Lz4Hc: return "lz4hc";
        case CompressionCodec::Zstd: return "zstd";
    }
    return "";
}

// Holds the planar bytes, their shuffled copy if asked for, and the compressed result at the same
// time, so peak memory can approach three times the raw size.
XisfResult<EncodedImageBlock> encode_compressed(std::uint64_t pixel_count, const XisfPixels& pixels,
                                                const WriteCompression& compression) {
    const std::uint64_t raw_size = pixel_count * pixels.channel_count() * sizeof(float);
    std::vector<std::byte> planar;
    planar.reserve(static_cast<std::size_t>(raw_size));
    VANTU_TRY(for_each_planar_portion(pixels, pixel_count, [&](std::span<const std::byte> bytes) -> XisfResult<void> {
        planar.insert(planar.end(), bytes.begin(), bytes.end());
        return {};
    }));
    std::vector<std::byte> shuffled_bytes;
    if (compression.shuffle) shuffled_bytes = shuffled(planar);
    // A view of one of the two vectors, so neither may change before the loop below is done.
    const std::span<const std::byte> input = compression.shuffle ? std::span<const std::byte>(shuffled_bytes) : planar;

    const std::optional<LevelRange> range = level_range(compression.codec);
    // The LZ4 codecs get 0 here, which their branch does not read.
    const int level = compression.level.value_or(range ? range->default_level : 0);
    std::vector<std::byte> stored;
    std::string subblocks;
    std::size_t sub_block_count = 0;
    // Cuts the input at multiples of 2^30: 2.5 GiB gives sub-blocks of 1, 1 and 0.5 GiB.
    for (std::uint64_t start = 0; start < raw_size; start += kSubBlockBytes) {
        const std::span<const std::byte> sub_block = input.subspan(
            static_cast<std::size_t>(start), static_cast<std::size_t>(std::min(kSubBlockBytes, raw_size - start)));
        std::vector<std::byte> compressed = VANTU_TRY(compress_sub_block(sub_block, compression.codec, level));
        // A sub-block that does not shrink is kept as it was, and its pair below then shows two
        // equal sizes.
        const std::span<const std::byte> kept = compressed.size() < sub_block.size() ? std::span<const std::byte>(compressed) : sub_block;
        stored.insert(stored.end(), kept.begin(), kept.end());
        if (sub_block_count++ > 0) subblocks += ':';
        // Stored size first, then the uncompressed size.
        subblocks += std::to_string(kept.size()) + "," + std::to_string(sub_block.size());
    }

    EncodedImageBlock block;
    // No gain overall, so the raw block is returned. It must be the unshuffled planar bytes,
    // because without a compression attribute nothing would tell a reader to undo the shuffle.
    if (stored.size() >= raw_size) {
        block.stored_size = raw_size;
        block.stored_bytes = std::move(planar);
        return block;
    }
    std::string codec_text = codec_name(compression.codec);
    if (compression.shuffle) codec_text += "+sh";
    // A shuffled zlib block of 1000 x 1000 gray pixels reads compression="zlib+sh:4000000:4".
    VANTU_NO_FALSE_RESTRICT_WARNING(block.attribute_text = " compression=\"" + codec_text + ":" + std::to_string(raw_size) +
                                                     (compression.shuffle ? ":" + std::to_string(kShuffleItemSize) : std::string()) +
                                                     "\"";)
    if (sub_block_count > 1) block.attribute_text += " subblocks=\"" + subblocks + "\"";
    // Maps lo to 1 and hi to 100, rounding to nearest: zlib level 6 gives (6 * 99 + 4) / 9 + 1 =
    // 67, zstd level 3 gives (2 * 99 + 10) / 21 + 1 = 10.
    if (range) block.level = ((level - range->lo) * 99 + (range->hi - range->lo) / 2) / (range->hi - range->lo) + 1;
    block.codec_text = std::move(codec_text);
    block.stored_size = stored.size();
    block.stored_bytes = std::move(stored);
    return block;
}

}  // namespace

XisfResult<EncodedImageBlock> encode_xisf_image_block(std::uint64_t width, std::uint64_t height, const XisfPixels& pixels,
                                                      const XisfWriteOptions& options) {
    const std::uint64_t pixel_count = width * height;
    EncodedImageBlock block;
    if (options.compression) {
        block = VANTU_TRY(encode_compressed(pixel_count, pixels, *options.compression));
    } else {
        // stored_bytes stays unset, which marks a block that is still to be streamed.
        block.stored_size = pixel_count * pixels.channel_count() * sizeof(float);
    }
    if (!options.checksum) return block;
    // Dereferenced directly, so BlockDigest::named has to know each name that
    // checksum_algorithm_name returns.
    BlockDigest digest = *BlockDigest::named(checksum_algorithm_name(*options.checksum));
    if (block.stored_bytes) {
        // The digest covers the bytes as stored, after any compression.
        digest.update(*block.stored_bytes);
    } else {
        // Costs one extra pass over the samples, since the digest belongs in the header attributes
        // and the bytes are not kept.
        VANTU_TRY(for_each_planar_portion(pixels, pixel_count, [&](std::span<const std::byte> bytes) -> XisfResult<void> {
            digest.update(bytes);
            return {};
        }));
    }
    block.attribute_text += checksum_attribute(*options.checksum, digest.finish_hex());
    block.checksum = options.checksum;
    return block;
}

XisfResult<void> write_xisf_planar_samples(base::ByteSink& sink, std::uint64_t width, std::uint64_t height,
                                           const XisfPixels& pixels) {
    // A failed write ends the walk, and its error is returned.
    return for_each_planar_portion(pixels, width * height,
                                   [&](std::span<const std::byte> bytes) { return io_result(sink.write(bytes)); });
}

}  // namespace vantu::xisf
