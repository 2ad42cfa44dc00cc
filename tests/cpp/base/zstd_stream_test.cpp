/*
 * Runs bytes through the zstd compressor into memory and back through the decoder, and compares
 * them with the input. The helper `compressed` feeds a sink in pieces and `decompressed` pulls
 * from a source until it reports the end, so piece sizes on both sides can vary independently.
 * Joined, shortened and altered frames then show how the decoder treats frame ends and damage.
 */
#include "base/zstd_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace vantu::base {
namespace {

// Appends each piece and reports success, so a failing write in these tests can't come from the
// sink.
class VectorSink final : public ByteSink {
public:
    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::vector<std::byte> bytes_;
};

// Hands out one byte per read, so that every boundary of the decoder is crossed.
class TrickleSource final : public ByteSource {
public:
    explicit TrickleSource(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
        // A count of 0 tells the decoder that the input has ended. The span doesn't own its bytes,
        // so they must outlive the source.
        if (bytes_.empty() || buffer.empty()) return 0;
        buffer[0] = bytes_[0];
        bytes_ = bytes_.subspan(1);
        return 1;
    }

private:
    std::span<const std::byte> bytes_;
};

std::vector<std::byte> pattern(std::size_t size, unsigned seed) {
    std::vector<std::byte> bytes(size);
    // The product repeats every 256 bytes and the shifted index changes it every 512, so the data
    // is repetitive enough to compress without being constant.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * seed) ^ (i >> 9));
    return bytes;
}

std::vector<std::byte> compressed(std::span<const std::byte> data, int workers) {
    VectorSink sink;
    auto compressor = ZstdCompressSink::create(sink, {1, true, workers});
    EXPECT_TRUE(compressor.has_value());
    // Writes of 7000 bytes make one frame out of many calls. 300000 bytes take 43 of them, the
    // last with 6000.
    for (std::size_t at = 0; at < data.size(); at += 7000)
        EXPECT_TRUE(compressor->write(data.subspan(at, std::min<std::size_t>(7000, data.size() - at))));
    // The frame is complete only after finish, so the sink's bytes are taken after it.
    EXPECT_TRUE(compressor->finish());
    return sink.bytes_;
}

std::expected<std::vector<std::byte>, std::string> decompressed(ByteSource& source, std::size_t chunk) {
    auto decoder = ZstdDecompressSource::create(source);
    if (!decoder) return std::unexpected(decoder.error());
    std::vector<std::byte> out;
    std::vector<std::byte> buffer(chunk);
    // A count of 0 is the one successful way out. On an error the bytes decoded so far are dropped
    // and the message is returned instead.
    while (true) {
        auto count = decoder->read(buffer);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
    }
}

TEST(ZstdStream, RoundTripsOneFrameWhateverTheWorkersAndReadSizes) {
    const auto data = pattern(300'000, 2654435761u);
    for (const int workers : {0, 3}) {
        const auto frame = compressed(data, workers);
        TrickleSource trickle(frame);
        EXPECT_EQ(decompressed(trickle, 4093).value(), data);
        MemoryByteSource memory(frame);
        EXPECT_EQ(decompressed(memory, 1).value(), data);
    }
}

TEST(ZstdStream, FramesOneAfterAnotherReadAsOneStream) {
    const auto first = pattern(1000, 3), second = pattern(70'000, 5);
    auto both = compressed(first, 0);
    const auto tail = compressed(second, 0);
    both.insert(both.end(), tail.begin(), tail.end());
    // The decoder has to go on into the second frame rather than report the end after the first.
    MemoryByteSource memory(both);
    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(decompressed(memory, 65536).value(), expected);
}

TEST(ZstdStream, TruncatedCorruptAndForeignBytesFail) {
    auto frame = compressed(pattern(50'000, 7), 0);
    // Five bytes are more than the four-byte checksum at the end, so the cut reaches into what
    // precedes it.
    const std::vector<std::byte> cut(frame.begin(), frame.end() - 5);
    MemoryByteSource truncated(cut);
    EXPECT_EQ(decompressed(truncated, 512).error(), "zstd stream ends inside a frame");
    // The last byte belongs to the stored checksum. The data still decodes, and only the final
    // comparison can notice the change.
    frame[frame.size() - 1] ^= std::byte{0xFF};
    MemoryByteSource corrupt(frame);
    EXPECT_NE(decompressed(corrupt, 512).error().find("checksum"), std::string::npos);
    // With seed 1 the bytes are 0, 1, 2, 3 and so on, which don't begin with the zstd magic
    // number.
    const auto text = pattern(100, 1);
    MemoryByteSource foreign(text);
    EXPECT_FALSE(decompressed(foreign, 512).has_value());
}

}  // namespace
}  // namespace vantu::base
