#include "xisf/xisf_block_reading.hpp"

#include <new>

#include "xisf/xisf_checksum.hpp"
#include "xisf/xisf_decompression.hpp"

namespace vantu::xisf {

namespace {

// Runs body(BlockByteSource&) over the block's stored bytes.
template <class Body>
auto with_block_source(const BlockLocation& location, const platform::ReadableFile& file, Body body)
    -> decltype(body(std::declval<BlockByteSource&>())) {
    if (const auto* attachment = std::get_if<AttachmentLocation>(&location)) {
        BlockByteSource source = BlockByteSource::file_range(file, attachment->position, attachment->size);
        return body(source);
    }
    if (const auto* in = std::get_if<InlineLocation>(&location)) {
        BlockByteSource source = BlockByteSource::memory(in->bytes);
        return body(source);
    }
    if (const auto* in = std::get_if<EmbeddedLocation>(&location)) {
        BlockByteSource source = BlockByteSource::memory(in->bytes);
        return body(source);
    }
    const auto& external = std::get<ExternalLocation>(location);
    const auto other = VANTU_TRY(io_result(platform::ReadableFile::open(external.path)));
    BlockByteSource source = BlockByteSource::file_range(other, external.position, external.size);
    return body(source);
}

}  // namespace

XisfResult<std::vector<std::byte>> read_stored_bytes(const BlockLocation& location, const platform::ReadableFile& file) {
    return with_block_source(location, file, [&](BlockByteSource& source) -> XisfResult<std::vector<std::byte>> {
        std::vector<std::byte> bytes;
        try {
            bytes.resize(static_cast<std::size_t>(source.remaining()));
        } catch (const std::bad_alloc&) {
            return std::unexpected(XisfError::malformed("data block allocation failed"));
        }
        const std::size_t got = VANTU_TRY(source.read(bytes));
        if (got < bytes.size()) return std::unexpected(XisfError::malformed("data block is truncated"));
        return bytes;
    });
}

XisfResult<void> verify_block_checksum(const BlockDescriptor& block, const platform::ReadableFile& file) {
    if (!block.checksum) return {};
    return with_block_source(block.location, file,
                             [&](BlockByteSource& source) { return verify_checksum(*block.checksum, source); });
}

XisfResult<SampleBuffer> read_block_samples(const XisfImageHeader& image, const platform::ReadableFile& file) {
    const BlockDescriptor& block = image.data_block;
    const std::uint64_t count = image.sample_count();
    return with_block_source(block.location, file, [&](BlockByteSource& source) -> XisfResult<SampleBuffer> {
        if (!block.compression) return read_uncompressed_samples(source, image.sample_format, block.byte_order, count);
        const base::Buffer<std::byte> plain = VANTU_TRY(decompress_block(source, block));
        const auto item_size = block.compression->shuffle_item_size;
        if (item_size == bytes_per_sample(image.sample_format))
            return read_shuffled_samples(plain.span(), image.sample_format, count, block.byte_order);
        if (item_size) {
            const base::Buffer<std::byte> unshuffled = VANTU_TRY(unshuffle_bytes(plain.span(), *item_size));
            return decode_unshuffled_samples(unshuffled.span(), image.sample_format, count, block.byte_order);
        }
        return decode_unshuffled_samples(plain.span(), image.sample_format, count, block.byte_order);
    });
}

}  // namespace vantu::xisf
