/*
 * Writes an RGB PNG straight to an open file: signature, IHDR, IDAT chunks and IEND. Rows are
 * filtered in batches, each batch goes through one continuous zlib stream, and the compressed
 * bytes are cut into chunks whenever the output buffer fills. Callers ask png_stream_writer_fits
 * first, since other sizes are left to libpng. Failed file writes are not reported here but stay
 * in the stream's error flag for the caller to check.
 */
#include "image_io/png_write/png_stream_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "image_io/png_write/png_row_filter.hpp"

namespace vantu::image_io {
namespace {

constexpr std::uint32_t kLibpngSideLimit = 1'000'000;
constexpr std::uint64_t kLibpngSmallImageBytes = 16384;
// Data size of every IDAT chunk but the last, which may be shorter.
constexpr std::size_t kIdatBytes = 8192;
// Rows are filtered and compressed in batches of about this many bytes.
constexpr std::size_t kBatchBytes = 64 * 1024;

// PNG stores integers with the high byte first: 1000 becomes 0, 0, 3, 232.
void put_u32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void write_chunk(std::FILE* file, const char (&type)[5], const std::uint8_t* data, std::size_t length) {
    std::uint8_t head[8];
    put_u32(head, static_cast<std::uint32_t>(length));
    std::copy(type, type + 4, head + 4);
    // The checksum covers the type and the data but not the length. crc32 returns its initial
    // value for a null buffer, so an empty chunk must skip the second call or lose the type's
    // checksum.
    uLong crc = crc32(0, head + 4, 4);
    if (length != 0) crc = crc32(crc, data, static_cast<uInt>(length));
    std::uint8_t tail[4];
    put_u32(tail, static_cast<std::uint32_t>(crc));
    std::fwrite(head, 1, sizeof head, file);
    if (length != 0) std::fwrite(data, 1, length, file);
    std::fwrite(tail, 1, sizeof tail, file);
}

// The zlib stream, cut into IDAT chunks as its output buffer fills.
class IdatStream {
public:
    explicit IdatStream(std::FILE* file) : file_(file) {
        // Window size, memory level and strategy shape the compressed bytes, so changing one would
        // end the match with libpng's output. A failure of any kind is reported as bad_alloc.
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
            throw std::bad_alloc();
        rewind_output();
    }
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;
    ~IdatStream() { deflateEnd(&stream_); }

    // Returns only when all input is consumed, so the caller may reuse its buffer. Output short of
    // a full chunk stays buffered for the next call, which keeps chunk borders independent of
    // batch borders.
    std::expected<void, std::string> compress(const std::uint8_t* data, std::size_t length, int flush) {
        stream_.next_in = const_cast<Bytef*>(data);  // zlib reads its input only
        stream_.avail_in = static_cast<uInt>(length);
        while (true) {
            const int status = deflate(&stream_, flush);
            // Z_BUF_ERROR only says that no progress was possible, as when the input ran out
            // exactly as the output filled.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return std::unexpected(std::string(stream_.msg != nullptr ? stream_.msg : "zlib failed"));
            const std::size_t produced = output_.size() - stream_.avail_out;
            if (status == Z_STREAM_END) {
                if (produced != 0) write_chunk(file_, "IDAT", output_.data(), produced);
                return {};
            }
            // A full buffer may mean that deflate holds more output, so the loop runs again even
            // with no input left.
            if (stream_.avail_out == 0) {
                write_chunk(file_, "IDAT", output_.data(), produced);
                rewind_output();
            } else if (flush == Z_NO_FLUSH && stream_.avail_in == 0) {
                return {};
            }
        }
    }

private:
    void rewind_output() {
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(output_.size());
    }

    std::FILE* file_;
    z_stream stream_{};
    std::array<std::uint8_t, kIdatBytes> output_;
};

}  // namespace

bool png_stream_writer_fits(std::uint32_t width, std::uint32_t height) {
    if (width > kLibpngSideLimit || height > kLibpngSideLimit) return false;
    // Each filtered row has one extra type byte. 73 x 74 gives 220 * 74 = 16280 and goes to
    // libpng, 73 x 75 gives 16500 and is written here. The product needs 64 bits at the side
    // limit.
    return (std::uint64_t{width} * 3 + 1) * height > kLibpngSmallImageBytes;
}

std::expected<void, std::string> write_rgb8_png_stream(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> pixels) {
    static constexpr std::uint8_t signature[] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::fwrite(signature, 1, sizeof signature, file);
    // The last three bytes stay zero: deflate compression, standard filtering, no interlacing.
    std::uint8_t header[13] = {};
    put_u32(header, width);
    put_u32(header + 4, height);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    write_chunk(file, "IHDR", header, sizeof header);

    const std::size_t row_bytes = std::size_t{width} * 3;
    // A width of 1000 gives 65536 / 3001 = 21 rows per batch; a row longer than the batch size
    // still gets a batch of one.
    const std::size_t batch_rows = std::max<std::size_t>(1, kBatchBytes / (row_bytes + 1));
    std::vector<std::uint8_t> batch((row_bytes + 1) * batch_rows);
    const std::vector<std::uint8_t> zero_row(row_bytes, 0);
    const PngFilterSet filters = png_filters_for(width, height);
    IdatStream idat(file);
    for (std::uint32_t first = 0; first < height;) {
        const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::size_t>(batch_rows, height - first));
        for (std::uint32_t k = 0; k < rows; ++k) {
            const std::size_t y = first + k;
            // Filters predict from the unfiltered row above, so this points into the source
            // pixels, not into the batch.
            const std::uint8_t* previous = y == 0 ? zero_row.data() : pixels.data() + (y - 1) * row_bytes;
            filter_png_row(pixels.data() + y * row_bytes, previous, row_bytes, filters,
                           batch.data() + k * (row_bytes + 1));
        }
        if (auto compressed = idat.compress(batch.data(), rows * (row_bytes + 1), Z_NO_FLUSH); !compressed)
            return compressed;
        first += rows;
    }
    // Ends the zlib stream and writes the last partial IDAT chunk, which must come before IEND.
    if (auto finished = idat.compress(nullptr, 0, Z_FINISH); !finished) return finished;
    write_chunk(file, "IEND", nullptr, 0);
    return {};
}

}  // namespace vantu::image_io
