/*
 * Turns a compressed data block back into plain bytes, holding it to the declared length, and
 * undoes byte shuffling. decompress_block allocates the output and hands it to
 * decompress_block_into, which reads the source piece by piece and passes each piece to
 * decode_sub_block, where the codec picks the decoder. Pieces come in order from one source, so a
 * failure can leave the source part-read and the output part-filled. Unshuffling is a separate
 * step that the decompression functions do not run, so the caller applies it to the finished
 * bytes.
 */
#include "xisf/xisf_decompression.hpp"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstring>
#include <memory>

namespace vantu::xisf {

namespace {

XisfError allocation_failed() { return XisfError::malformed("decompression allocation failed"); }

XisfError size_mismatch(std::uint64_t got, std::uint64_t expected) {
    return XisfError::malformed("decompressed " + std::to_string(got) + " bytes; expected " + std::to_string(expected));
}

// Each decoder fills `out` and returns how many bytes the stream holds, up to out.size() + 1:
// one byte more shows an overlong stream.

XisfResult<std::uint64_t> decode_zlib(std::span<const std::byte> in, std::span<std::byte> out) {
    // Zeroed so that zlib sees null allocator hooks and uses its own defaults.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
    // Set up only after inflateInit has succeeded; it releases the zlib state on each return path
    // below.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    std::uint64_t in_left = in.size(), produced = 0;
    unsigned char extra;
    for (;;) {
        // avail_in is only a uInt, so longer input is fed in slices of at most UINT_MAX; next_in
        // advances by itself across them.
        if (stream.avail_in == 0 && in_left > 0) {
            stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, UINT_MAX));
            in_left -= stream.avail_in;
        }
        // Once `out` is full, one spare byte takes its place. A stream that ends exactly there
        // leaves it untouched, while an overlong one fills it. With 100 bytes of room the result
        // is then 101, which the caller sees as a mismatch.
        const bool into_extra = produced == out.size();
        if (into_extra) {
            stream.next_out = &extra;
            stream.avail_out = 1;
        } else {
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, UINT_MAX));
        }
        const uInt room = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) return produced;
        // Z_BUF_ERROR by itself only means that this call could make no progress. Input and room
        // are topped up on each turn, so it is final only when no input is left.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && in_left == 0)
            return std::unexpected(XisfError::io("zlib stream is truncated"));
        if (status != Z_OK && status != Z_BUF_ERROR)
            return std::unexpected(XisfError::io(stream.msg ? stream.msg : "corrupt zlib stream"));
        if (produced > out.size()) return produced;
    }
}

XisfResult<std::uint64_t> decode_zstd(std::span<const std::byte> in, std::span<std::byte> out) {
    const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream) return std::unexpected(XisfError::malformed("invalid zstd stream: cannot create the decoder"));
    if (const std::size_t status = ZSTD_initDStream(stream.get()); ZSTD_isError(status))
        return std::unexpected(XisfError::malformed(std::string("invalid zstd stream: ") + ZSTD_getErrorName(status)));
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    std::uint64_t produced = 0;
    unsigned char extra;
    // Not a real status: it makes the loop run once even for empty input, which is then reported
    // as truncated. Later it holds zstd's result, which is 0 when a frame is complete and flushed,
    // so the loop goes on both inside a frame and while another frame follows.
    std::size_t last = 1;
    while (input.pos < input.size || last != 0) {
        ZSTD_outBuffer output = produced == out.size() ? ZSTD_outBuffer{&extra, 1, 0}
                                                       : ZSTD_outBuffer{out.data() + produced, out.size() - produced, 0};
        const std::size_t before_in = input.pos;
        last = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(last)) return std::unexpected(XisfError::io(ZSTD_getErrorName(last)));
        produced += output.pos;
        if (produced > out.size()) return produced;
        // Input used up inside a frame: the stream is cut short.
        if (output.pos == 0 && input.pos == before_in)
            return std::unexpected(XisfError::io("zstd stream is truncated"));
    }
    return produced;
}

XisfResult<std::uint64_t> decode_lz4(std::span<const std::byte> in, std::span<std::byte> out) {
    // The LZ4 call takes its sizes as int, so larger spans must be refused before the casts below.
    if (in.size() > INT_MAX || out.size() > INT_MAX)
        return std::unexpected(XisfError::malformed("invalid LZ4 block: blocks of 2 GiB or more are not supported"));
    std::memset(out.data(), 0, out.size());
    const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(in.size()), static_cast<int>(out.size()));
    // LZ4 fails when the output would not fit instead of giving a count past out.size(), so an
    // overlong block ends here and not as a size mismatch.
    if (decoded < 0)
        return std::unexpected(XisfError::malformed("invalid LZ4 block: malformed input or output larger than declared"));
    return static_cast<std::uint64_t>(decoded);
}

// Tries the codec first and falls back to a plain copy only when that does not give exactly
// out.size() bytes. A 100-byte piece declared as 100 bytes is thus still decoded if it is a valid
// stream of that length; otherwise the copy overwrites whatever the decoder left in `out`.
XisfResult<void> decode_sub_block(CompressionCodec codec, std::span<const std::byte> in, std::span<std::byte> out) {
    // This error stands if the codec matches none of the cases.
    XisfResult<std::uint64_t> decoded = std::unexpected(XisfError::not_xisf());
    switch (codec) {
        case CompressionCodec::Zlib: decoded = decode_zlib(in, out); break;
        case CompressionCodec::Zstd: decoded = decode_zstd(in, out); break;
        case CompressionCodec::Lz4:
        case CompressionCodec::Lz4Hc: decoded = decode_lz4(in, out); break;
    }
    if (decoded && *decoded == out.size()) return {};
    // A sub-block that would not compress is stored as it is.
    if (in.size() == out.size()) {
        std::memcpy(out.data(), in.data(), in.size());
        return {};
    }
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return std::unexpected(size_mismatch(*decoded, out.size()));
}

}  // namespace

// block.compression must be set, since the declared size and the codec are both read from it.
XisfResult<base::Buffer<std::byte>> decompress_block(BlockByteSource& source, const BlockDescriptor& block) {
    const std::uint64_t declared = block.compression->uncompressed_size;
    if (declared > SIZE_MAX) return std::unexpected(allocation_failed());
    auto output = base::Buffer<std::byte>::allocate(static_cast<std::size_t>(declared));
    if (!output) return std::unexpected(allocation_failed());
    VANTU_TRY(decompress_block_into(source, block, output->span()));
    return std::move(*output);
}

XisfResult<void> decompress_block_into(BlockByteSource& source, const BlockDescriptor& block, std::span<std::byte> output) {
    const std::uint64_t declared = output.size();
    SubBlocks pieces = block.sub_blocks;
    // Without a sub-block list the rest of the source is one piece that yields the whole output.
    if (pieces.empty()) pieces.emplace_back(source.remaining(), declared);
    std::uint64_t written = 0;
    for (const auto& [compressed, uncompressed] : pieces) {
        // written never exceeds declared, so the subtraction cannot wrap, and this test keeps each
        // piece inside `output`. With 100 bytes declared, pieces of 60 and 50 fail at the second,
        // because 50 > 40.
        if (compressed > SIZE_MAX || uncompressed > declared - written) return std::unexpected(allocation_failed());
        auto input = base::Buffer<std::byte>::allocate(static_cast<std::size_t>(compressed));
        if (!input) return std::unexpected(allocation_failed());
        const std::size_t got = VANTU_TRY(source.read(input->span()));
        if (got < input->size()) return std::unexpected(XisfError::malformed("compressed data block is truncated"));
        VANTU_TRY(decode_sub_block(block.compression->codec, input->span(),
                                   output.subspan(static_cast<std::size_t>(written), static_cast<std::size_t>(uncompressed))));
        written += uncompressed;
    }
    // Pieces may also add up to too little: 60 and 30 of 100 would leave the last 10 bytes
    // unwritten.
    if (written != declared) return std::unexpected(size_mismatch(written, declared));
    return {};
}

XisfResult<base::Buffer<std::byte>> unshuffle_bytes(std::span<const std::byte> shuffled, std::uint64_t item_size) {
    auto plain = base::Buffer<std::byte>::allocate(shuffled.size());
    if (!plain) return std::unexpected(allocation_failed());
    if (shuffled.empty()) return std::move(*plain);
    // An item size beyond the data is cut to one more than its length, which gives no whole items
    // and leaves everything to the tail copy. Five bytes with item size 8 give size 6, items 0 and
    // tail 0.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(item_size, shuffled.size() + 1));
    const std::size_t items = shuffled.size() / size;
    // The source holds `size` runs of `items` bytes each. With item size 2, the bytes A0 B0 A1 B1
    // T become A0 A1 B0 B1 T: two items are woven back together and T is copied as the tail.
    for (std::size_t j = 0; j < size && items > 0; ++j)
        for (std::size_t i = 0; i < items; ++i) (*plain)[i * size + j] = shuffled[j * items + i];
    const std::size_t tail = items * size;
    std::memcpy(plain->data() + tail, shuffled.data() + tail, shuffled.size() - tail);
    return std::move(*plain);
}

}  // namespace vantu::xisf
