/*
 * Rebuilds pixels from coded differences. The leading bytes hold a starting value, big-endian;
 * after it, each block opens with a code that selects how its differences are stored. BitReader
 * hands out the bits, parameters_for sets the widths for the pixel size, and last carries the
 * running value from pixel to pixel and across blocks, so decoding is strictly sequential. A read
 * that finds too few bits ends the whole decode with an error.
 */
#include "fits/rice_decode.hpp"

#include <algorithm>

namespace vantu::fits {

namespace {

// An MSB-first bit stream through a left-aligned 64-bit buffer topped up a byte at a time.
class BitReader {
public:
    explicit BitReader(std::span<const std::byte> bytes) : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // The next `count` bits (0 to 32) as a number; false when fewer remain.
    bool read(int count, std::uint32_t& value) {
        if (bits_ < count) refill();
        if (bits_ < count) return false;
        // A shift by 64 is undefined, hence the special case for count 0.
        value = count == 0 ? 0 : static_cast<std::uint32_t>(buffer_ >> (64 - count));
        drop(count);
        return true;
    }

    // Counts the 0 bits before the next 1 bit and drops them and it; false when no 1 comes.
    bool read_zero_run(std::uint64_t& zeros) {
        zeros = 0;
        for (;;) {
            if (bits_ == 0) refill();
            if (bits_ == 0) return false;
            if (buffer_ == 0) {  // only the valid bits can be set
                zeros += static_cast<std::uint64_t>(bits_);
                bits_ = 0;
                continue;
            }
            const int leading = __builtin_clzll(buffer_);
            zeros += static_cast<std::uint64_t>(leading);
            drop(leading + 1);
            return true;
        }
    }

private:
    void refill() {
        // Stops when no whole byte fits. Unless input runs out this leaves at least 57 bits,
        // enough for the 32 that read may want.
        while (bits_ <= 56 && next_ != end_) {
            buffer_ |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(*next_++)) << (56 - bits_);
            bits_ += 8;
        }
    }

    void drop(int count) {
        // read_zero_run can drop all 64 bits, when the 1 is the lowest, and a shift by 64 is
        // undefined.
        buffer_ = count >= 64 ? 0 : buffer_ << count;
        bits_ -= count;
    }

    const std::byte* next_;
    const std::byte* end_;
    // The top bits_ bits are valid and those below stay 0; refill ORs new bytes into them and
    // read_zero_run relies on them being clear.
    std::uint64_t buffer_ = 0;
    int bits_ = 0;
};

struct RiceParameters {
    int value_bits;
    int fs_bits;
    std::uint32_t fs_max;
};

RiceParameters parameters_for(int bytes_per_pixel) {
    switch (bytes_per_pixel) {
        case 1: return {8, 3, 6};
        case 2: return {16, 4, 14};
        default: return {32, 5, 25};
    }
}

std::int64_t as_signed_pixel(std::uint32_t value, int bytes_per_pixel) {
    switch (bytes_per_pixel) {
        case 1: return static_cast<std::uint8_t>(value);
        case 2: return static_cast<std::int16_t>(value);
        default: return static_cast<std::int32_t>(value);
    }
}

}  // namespace

std::expected<std::vector<std::int64_t>, FitsError> rice_decode(std::span<const std::byte> bytes, std::uint64_t count,
                                                                std::int64_t block_size, int bytes_per_pixel) {
    const auto ends_early = [] { return std::unexpected(FitsError::malformed("Rice tile ends early")); };
    const RiceParameters p = parameters_for(bytes_per_pixel);
    const std::uint32_t mask = p.value_bits == 32 ? 0xFFFFFFFFu : (1u << p.value_bits) - 1;
    if (bytes.size() < static_cast<std::size_t>(bytes_per_pixel)) return ends_early();
    std::uint32_t last = 0;
    for (int i = 0; i < bytes_per_pixel; ++i) last = (last << 8) | std::to_integer<std::uint8_t>(bytes[i]);

    // Every block needs at least its code, so a stream too short for them all ends early
    // whatever it holds; knowing it now spares allocating the pixels.
    const auto block = static_cast<std::uint64_t>(block_size);
    // Rounds up without a sum that could overflow: 100 pixels in blocks of 32 make 4. block_size
    // must be positive, as it is the divisor.
    const std::uint64_t blocks = count / block + (count % block != 0);
    const std::uint64_t stream_bits = (bytes.size() - static_cast<std::size_t>(bytes_per_pixel)) * std::uint64_t{8};
    if (blocks > stream_bits / static_cast<std::uint64_t>(p.fs_bits)) return ends_early();

    std::vector<std::int64_t> pixels(count);
    BitReader stream(bytes.subspan(static_cast<std::size_t>(bytes_per_pixel)));
    for (std::uint64_t start = 0; start < count; start += std::min(block, count - start)) {
        const std::uint64_t end = start + std::min(block, count - start);
        std::uint32_t code;
        if (!stream.read(p.fs_bits, code)) return ends_early();
        // Code 0: the block repeats the last value and uses no further bits.
        if (code == 0) {
            std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(start), pixels.begin() + static_cast<std::ptrdiff_t>(end),
                      as_signed_pixel(last, bytes_per_pixel));
            continue;
        }
        const std::uint32_t fs = code - 1;
        for (std::uint64_t i = start; i < end; ++i) {
            std::uint32_t difference;
            // fs_max marks a block whose differences are stored at full width, without a zero run.
            if (fs == p.fs_max) {
                if (!stream.read(p.value_bits, difference)) return ends_early();
            } else {
                std::uint64_t zeros;
                std::uint32_t low;
                if (!stream.read_zero_run(zeros) || !stream.read(static_cast<int>(fs), low)) return ends_early();
                // The zero run gives the high part, fs plain bits the low: 3 zeros, fs 2 and low 1
                // make 13.
                difference = static_cast<std::uint32_t>(zeros << fs) | low;
            }
            // Unfolds the sign: 0, 1, 2, 3 stand for 0, -1, 1, -2, so 13 is -7.
            const std::uint32_t step = (difference & 1) ? ~(difference >> 1) : (difference >> 1);
            // Wraps at the pixel width: for one byte, 250 plus 10 gives 4.
            last = (last + step) & mask;
            pixels[i] = as_signed_pixel(last, bytes_per_pixel);
        }
    }
    return pixels;
}

}  // namespace vantu::fits
