/*
 * Turns stored big-endian samples into typed buffers, choosing the output type from BITPIX and,
 * for 16-bit data, from the scaling. The dispatcher picks a decoder, which allocates the whole
 * output and hands a conversion step to the shared chunk streamer. That streamer reads and
 * converts chunks on the pool, either directly in the output or through a per-thread scratch
 * buffer. Workers share the output without locks because each chunk covers its own range.
 */
#include "fits/fits_data_decode.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "fits/big_endian.hpp"
#include "fits/fits_nan.hpp"
#include "fits/swap_words.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::fits {

namespace {

// A multiple of 2, 4 and 8, so no sample is split between two chunks and a byte offset divided by
// the sample size is an exact index.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kConvertGrain = std::size_t{1} << 16;

using ChunkConvert = platform::FunctionRef<void(std::span<std::byte> chunk, std::uint64_t byte_offset)>;

// Each thread gets one uninitialised buffer of a full chunk, kept until the thread ends. The next
// chunk on the same thread overwrites it, so a conversion must finish with the bytes before it
// returns.
std::byte* thread_scratch() {
    thread_local const std::unique_ptr<std::byte[]> scratch(new std::byte[kChunkBytes]);
    return scratch.get();
}

// Streams `total` bytes through the pool in chunks. Each chunk is read straight into
// `target` at its own offset when a target is given (in-place conversion), else into a
// per-thread scratch buffer; then `convert` sees it. The first failing chunk's error wins.
std::expected<void, FitsError> stream_chunks(DataSource source, std::uint64_t total, std::byte* target,
                                             ChunkConvert convert) {
    // Rounds up: 2.5 MiB make three chunks, the last of 0.5 MiB, and a total of zero makes none.
    const std::size_t chunks = static_cast<std::size_t>((total + kChunkBytes - 1) / kChunkBytes);
    // One slot per chunk lets workers record errors without a lock. The scan after the loop goes
    // by chunk index, so the error reported is the earliest in the data, not the earliest in time.
    std::vector<std::optional<FitsError>> failures(chunks);
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t chunk = begin; chunk < end; ++chunk) {
            const std::uint64_t at = std::uint64_t{chunk} * kChunkBytes;
            const std::span<std::byte> bytes(target ? target + at : thread_scratch(),
                                             static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, total - at)));
            if (auto read = source(at, bytes); !read) {
                failures[chunk] = std::move(read.error());
                // Only this chunk is given up; the remaining ones are still read.
                continue;
            }
            convert(bytes, at);
        }
    });
    for (auto& failure : failures)
        if (failure) return std::unexpected(std::move(*failure));
    return {};
}

template <class T>
std::expected<base::Buffer<T>, FitsError> allocate_samples(std::uint64_t count) {
    auto buffer = base::Buffer<T>::allocate(static_cast<std::size_t>(count));
    if (!buffer) return std::unexpected(FitsError::malformed("pixel buffer allocation failed"));
    return std::move(*buffer);
}

template <class T>
std::byte* bytes_of(base::Buffer<T>& buffer) {
    return reinterpret_cast<std::byte*>(buffer.data());
}

// Samples whose stored words need only their bytes reversed, where they lie.
template <class T>
std::expected<FitsSamples, FitsError> decode_swapped(DataSource source, std::uint64_t count) {
    auto out = VANTU_TRY(allocate_samples<T>(count));
    VANTU_TRY(stream_chunks(source, count * sizeof(T), bytes_of(out), [](std::span<std::byte> chunk, std::uint64_t) {
        if constexpr (sizeof(T) == 4) swap_words32_in_place(chunk.data(), chunk.size() / 4);
        else swap_words64_in_place(chunk.data(), chunk.size() / 8);
    }));
    return FitsSamples(std::move(out));
}

// Single bytes have no order to reverse, so the data is read into place and the conversion does
// nothing.
std::expected<FitsSamples, FitsError> decode_bytes(DataSource source, std::uint64_t count) {
    auto out = VANTU_TRY(allocate_samples<std::uint8_t>(count));
    VANTU_TRY(stream_chunks(source, count, bytes_of(out), [](std::span<std::byte>, std::uint64_t) {}));
    return FitsSamples(std::move(out));
}

// The unsigned forms: stored word XOR 0x8000 for BZERO 32768, the word itself for BZERO 0
// unless one is negative, when they become signed floats.
std::expected<FitsSamples, FitsError> decode_unsigned_words(DataSource source, std::uint64_t count,
                                                            std::uint16_t mask, const SampleScaling& scaling) {
    auto out = VANTU_TRY(allocate_samples<std::uint16_t>(count));
    std::atomic<bool> any_negative{false};
    VANTU_TRY(stream_chunks(source, count * 2, bytes_of(out), [&](std::span<std::byte> chunk, std::uint64_t at) {
        // Source and destination are the same memory here, as the chunk was read into `out` at
        // offset `at`.
        std::uint16_t* words = out.data() + at / 2;
        const std::size_t n = chunk.size() / 2;
        swap_words_xor(chunk.data(), n, mask, words);
        // With the mask the result stays unsigned whatever the values, so the search for negatives
        // is needed only for a mask of 0.
        if (mask != 0) return;
        std::uint16_t high_bits = 0;
        // OR-ing all words leaves bit 15 set if at least one word had it, which is the sign bit of
        // a signed 16-bit value.
        for (std::size_t i = 0; i < n; ++i) high_bits |= words[i];
        if (high_bits & 0x8000) any_negative.store(true, std::memory_order_relaxed);
    }));
    if (!any_negative.load()) return FitsSamples(std::move(out));
    // The words are already in host order, so they are converted from memory into a second buffer
    // without reading the source again.
    return FitsSamples(VANTU_TRY(convert_signed_words(out.span(), scaling.has_blank, scaling.blank)));
}

std::expected<FitsSamples, FitsError> decode_scaled_words(DataSource source, std::uint64_t count,
                                                          const SampleScaling& scaling) {
    auto out = VANTU_TRY(allocate_samples<float>(count));
    // Floats take twice the room of the stored words, so the conversion cannot be done in place; a
    // null target sends the reads to scratch.
    VANTU_TRY(stream_chunks(source, count * 2, nullptr, [&](std::span<std::byte> chunk, std::uint64_t at) {
        float* values = out.data() + at / 2;
        for (std::size_t i = 0; i < chunk.size() / 2; ++i) {
            const auto word = std::bit_cast<std::int16_t>(load_big_endian<std::uint16_t>(chunk.data() + 2 * i));
            // The blank is compared with the stored word, before scaling. The sum is done in
            // double and narrowed once: word 4 with scale 0.5 and zero 10 gives 12.
            values[i] = scaling.has_blank && word == scaling.blank
                            ? kNanF32
                            : static_cast<float>(static_cast<double>(word) * scaling.bscale + scaling.bzero);
        }
    }));
    return FitsSamples(std::move(out));
}

std::expected<FitsSamples, FitsError> decode_long_integers(DataSource source, std::uint64_t count,
                                                           const SampleScaling& scaling) {
    auto out = VANTU_TRY(allocate_samples<double>(count));
    // Flipping the top bit adds 2^63 in exact integer arithmetic. Stored -9223372036854775807
    // becomes 1 this way, while converting it to double first would round it to -2^63 and give 0.
    const bool unsigned_form = scaling.bzero == 9223372036854775808.0 && scaling.bscale == 1.0;
    VANTU_TRY(stream_chunks(source, count * 8, bytes_of(out), [&](std::span<std::byte> chunk, std::uint64_t at) {
        double* values = out.data() + at / 8;
        for (std::size_t i = 0; i < chunk.size() / 8; ++i) {
            // Each word is loaded before its slot is written, which in-place conversion needs;
            // stored and decoded samples are both 8 bytes wide.
            const std::uint64_t stored = load_big_endian<std::uint64_t>(chunk.data() + 8 * i);
            const auto raw = std::bit_cast<std::int64_t>(stored);
            if (scaling.has_blank && raw == scaling.blank)
                values[i] = kNanF64;
            else if (unsigned_form)
                values[i] = static_cast<double>(stored ^ 0x8000000000000000ull);
            else
                values[i] = static_cast<double>(raw) * scaling.bscale + scaling.bzero;
        }
    }));
    return FitsSamples(std::move(out));
}

}  // namespace

// The same 16 bits are read as signed, so 0xFFFF becomes -1. The comparison is made in 64 bits, so
// a blank outside the 16-bit range matches no word.
std::expected<base::Buffer<float>, FitsError> convert_signed_words(std::span<const std::uint16_t> words,
                                                                   bool has_blank, std::int64_t blank) {
    auto out = VANTU_TRY(allocate_samples<float>(words.size()));
    platform::parallel_for(words.size(), kConvertGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto word = std::bit_cast<std::int16_t>(words[i]);
            out[i] = has_blank && word == blank ? kNanF32 : static_cast<float>(word);
        }
    });
    return out;
}

std::expected<FitsSamples, FitsError> decode_samples(DataSource source, const ImageSpec& spec,
                                                     const SampleScaling& scaling) {
    const std::uint64_t count = spec.sample_count;
    // Only the 16-bit and 64-bit integer cases receive the scaling; the others return the stored
    // values unscaled.
    switch (spec.bitpix) {
        case 8: return decode_bytes(source, count);
        case 16:
            // Only exact offsets take the unsigned forms, so a fractional BZERO is never dropped.
            if (scaling.bscale == 1.0 && scaling.bzero == 32768.0)
                return decode_unsigned_words(source, count, 0x8000, scaling);
            if (scaling.bscale == 1.0 && scaling.bzero == 0.0)
                return decode_unsigned_words(source, count, 0, scaling);
            // Other scalings end as floats, for example a BSCALE of 2 or a BZERO of 32768.5.
            return decode_scaled_words(source, count, scaling);
        case 32: return decode_swapped<std::int32_t>(source, count);
        case 64: return decode_long_integers(source, count, scaling);
        case -32: return decode_swapped<float>(source, count);
        case -64: return decode_swapped<double>(source, count);
    }
    std::abort();  // ImageSpec guarantees one of the six
}

}  // namespace vantu::fits
