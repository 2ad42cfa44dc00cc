/*
 * Turns a located block into its raw stored bytes or into image samples. Both entry points go
 * through one helper that opens a byte source over the attachment, the decoded text or the
 * external file and runs a callback on it. With a checksum, uncompressed samples are hashed while
 * they are decoded, whereas compressed bytes are loaded and verified before decompression starts.
 * A single decoder then chooses the shortest route to samples from the compression, shuffle item
 * size and byte order.
 */
#include "xisf/xisf_block_reading.hpp"

#include <new>

#include "xisf/xisf_checksum.hpp"
#include "xisf/xisf_decompression.hpp"
#include "xisf/xisf_external_location.hpp"

namespace vantu::xisf {

namespace {

// Runs body(BlockByteSource&) over the block's stored bytes. A block in another file is
// limited to what that file holds now, so no size it declared is trusted for memory.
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
    // The source keeps only a pointer to `other`, so body has to run inside this function, while
    // the opened file is still alive.
    const platform::ReadableFile other = VANTU_TRY(open_block_file(external.path));
    const std::uint64_t length = VANTU_TRY(io_result(other.size()));
    // Comparing the position first keeps the subtraction from wrapping. In a 1000-byte file,
    // position 900 with size 500 gives 100 bytes, and position 1200 gives 0.
    const std::uint64_t held = external.position >= length ? 0 : std::min(external.size, length - external.position);
    BlockByteSource source = BlockByteSource::file_range(other, external.position, held);
    return body(source);
}

XisfResult<std::vector<std::byte>> read_all(BlockByteSource& source) {
    std::vector<std::byte> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(source.remaining()));
    } catch (const std::bad_alloc&) {
        return std::unexpected(XisfError::malformed("data block allocation failed"));
    }
    // Shrinks to the count delivered, so a file that ends early gives a shorter vector instead of
    // a zero-filled tail.
    bytes.resize(VANTU_TRY(source.read(bytes)));
    return bytes;
}

// Takes no account of the checksum: the caller has either attached it to `source` or verified it
// already.
XisfResult<SampleBuffer> decode_stored_block(const XisfImageHeader& image, BlockByteSource& source) {
    const BlockDescriptor& block = image.data_block;
    const std::uint64_t count = image.sample_count();
    if (!block.compression) return read_uncompressed_samples(source, image.sample_format, block.byte_order, count);
    const auto item_size = block.compression->shuffle_item_size;
    const bool plain_samples = !item_size || *item_size == 1;  // shuffling single bytes moves nothing
    // The decompressed bytes can land in the sample buffer only if they fill it exactly: 100
    // samples of 2 bytes need a declared size of 200. Any other size takes the general route
    // below.
    if (plain_samples && stored_as_held(image.sample_format, block.byte_order) &&
        block.compression->uncompressed_size == count * bytes_per_sample(image.sample_format)) {
        // Decompressed straight into the samples, which need no decoding.
        SampleBuffer samples = VANTU_TRY(new_sample_buffer(image.sample_format, count));
        VANTU_TRY(decompress_block_into(source, block, sample_bytes(samples)));
        return samples;
    }
    const base::Buffer<std::byte> plain = VANTU_TRY(decompress_block(source, block));
    // An empty optional equals no number, so unshuffled data falls past this test. When the item
    // is one whole sample, the shuffled bytes go to the sample reader without an intermediate
    // unshuffled buffer.
    if (item_size == bytes_per_sample(image.sample_format))
        return read_shuffled_samples(plain.span(), image.sample_format, count, block.byte_order);
    // Items of another size, including 1 with wider samples, are put back in order first and
    // decoded as plain samples afterwards.
    if (item_size) {
        const base::Buffer<std::byte> unshuffled = VANTU_TRY(unshuffle_bytes(plain.span(), *item_size));
        return decode_unshuffled_samples(unshuffled.span(), image.sample_format, count, block.byte_order);
    }
    return decode_unshuffled_samples(plain.span(), image.sample_format, count, block.byte_order);
}

}  // namespace

XisfResult<std::vector<std::byte>> read_stored_bytes(const BlockLocation& location, const platform::ReadableFile& file) {
    return with_block_source(location, file, [&](BlockByteSource& source) -> XisfResult<std::vector<std::byte>> {
        // Taken before reading, because read() lowers remaining().
        const std::uint64_t declared = source.remaining();
        std::vector<std::byte> bytes = VANTU_TRY(read_all(source));
        if (bytes.size() < declared) return std::unexpected(XisfError::malformed("data block is truncated"));
        return bytes;
    });
}

XisfResult<SampleBuffer> read_block_samples(const XisfImageHeader& image, const platform::ReadableFile& file) {
    const BlockDescriptor& block = image.data_block;
    return with_block_source(block.location, file, [&](BlockByteSource& source) -> XisfResult<SampleBuffer> {
        if (!block.checksum) return decode_stored_block(image, source);
        BlockChecksum checksum = VANTU_TRY(BlockChecksum::parse(*block.checksum));
        // Must be attached before the first read, or the digest would miss the bytes already
        // delivered.
        source.feed(&checksum);
        if (!block.compression) {
            // Hashed while decoded, chunk by chunk; a short block still reports its digest first.
            auto samples = decode_stored_block(image, source);
            // After a failed read the digest is incomplete, so the I/O error goes out as it is.
            // Other decoding errors wait until the digest has been compared.
            if (!samples && samples.error().kind() == XisfError::Kind::Io) return samples;
            VANTU_TRY(checksum.verify());
            return samples;
        }
        // Compressed bytes are held whole anyway: verify them all before decompressing.
        const std::vector<std::byte> stored = VANTU_TRY(read_all(source));
        VANTU_TRY(checksum.verify());
        // This second source has no checksum attached: verify() has ended the digest, and these
        // bytes are already in it.
        BlockByteSource held = BlockByteSource::memory(stored);
        return decode_stored_block(image, held);
    });
}

}  // namespace vantu::xisf
