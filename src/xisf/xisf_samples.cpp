/*
 * Turns the stored bytes of an image block into a typed sample buffer and can reorder interleaved
 * pixels into planes. The decoders allocate through new_sample_buffer, which refuses complex
 * formats, then use with_format to pick the stored bits, the held type and the value type. Plain
 * blocks are read in chunks, on the thread pool unless a checksum needs them in sequence; unpacked
 * and byte-shuffled blocks are decoded from memory. The direct copies rely on a little-endian
 * host.
 */
#include "xisf/xisf_samples.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "platform/threads/thread_pool.hpp"

namespace vantu::xisf {

namespace {

// Carries a type as an ordinary argument, so that the generic lambdas given to with_format can
// deduce it.
template <class T>
struct Tag {
    using type = T;
};

// Calls body(Tag<stored bits>, Tag<held type>, Tag<stored value type>) for the format.
template <class Body>
void with_format(SampleFormat format, Body body) {
    // 32-bit and 64-bit integers are held as double. Each 32-bit value stays exact, but 64-bit
    // values above 2^53 may be rounded.
    switch (format) {
        case SampleFormat::UInt8: return body(Tag<std::uint8_t>{}, Tag<std::uint8_t>{}, Tag<std::uint8_t>{});
        case SampleFormat::UInt16: return body(Tag<std::uint16_t>{}, Tag<std::uint16_t>{}, Tag<std::uint16_t>{});
        case SampleFormat::UInt32: return body(Tag<std::uint32_t>{}, Tag<double>{}, Tag<std::uint32_t>{});
        case SampleFormat::UInt64: return body(Tag<std::uint64_t>{}, Tag<double>{}, Tag<std::uint64_t>{});
        case SampleFormat::Float32: return body(Tag<std::uint32_t>{}, Tag<float>{}, Tag<float>{});
        case SampleFormat::Float64: return body(Tag<std::uint64_t>{}, Tag<double>{}, Tag<double>{});
        case SampleFormat::Complex32:
        case SampleFormat::Complex64: break;
    }
    // new_sample_buffer turns complex formats away with an ordinary error before it calls this, so
    // getting here is a programming mistake.
    throw std::logic_error("complex samples reach no decoder");
}

template <class Bits>
Bits byte_swapped(Bits bits) {
    if constexpr (sizeof(Bits) == 1) return bits;
    else return std::byteswap(bits);
}

// Stored bits in the block's order to the held value.
template <class Bits, class Held, class Value>
Held held_value(Bits bits, bool big) {
    // The swap is done on the integer bits, before they are read as a number. The stored bytes 01
    // 00 load as 1, and in a big-endian block the swap makes that 256.
    if (big) bits = byte_swapped(bits);
    if constexpr (std::is_floating_point_v<Value>) return std::bit_cast<Value>(bits);
    else return static_cast<Held>(bits);
}

// Input and output may be the same memory when the held type is as wide as the stored one: each
// sample is copied out in full before its slot is written. read_uncompressed_samples relies on
// this to swap big-endian samples in place. The memcpy also allows input that is not aligned.
template <class Bits, class Held, class Value>
void decode_run(Held* out, const std::byte* in, std::size_t count, bool big) {
    for (std::size_t i = 0; i < count; ++i) {
        Bits bits;
        std::memcpy(&bits, in + i * sizeof(Bits), sizeof(Bits));
        out[i] = held_value<Bits, Held, Value>(bits, big);
    }
}

// The buffer must have been made for the same format; a mismatch throws, because it comes from the
// calling code and not from the file.
template <class Held>
Held* held_data(SampleBuffer& buffer) {
    auto* typed = std::get_if<base::Buffer<Held>>(&buffer);
    if (typed == nullptr) throw std::logic_error("pixel buffer type does not match sample format");
    return typed->data();
}

XisfError truncated() { return XisfError::malformed("image attachment is truncated"); }

}  // namespace

XisfResult<SampleBuffer> new_sample_buffer(SampleFormat format, std::uint64_t count) {
    if (is_complex(format)) return std::unexpected(XisfError::unsupported("complex samples; use read_complex_image"));
    // The held type is known only inside the lambda, so the result is passed out through an
    // optional that stays empty when the allocation fails.
    std::optional<SampleBuffer> buffer;
    with_format(format, [&]<class Bits, class Held, class Value>(Tag<Bits>, Tag<Held>, Tag<Value>) {
        if (auto allocated = base::Buffer<Held>::allocate(count)) buffer.emplace(std::move(*allocated));
    });
    if (!buffer) return std::unexpected(XisfError::malformed("pixel buffer allocation failed"));
    return std::move(*buffer);
}

std::span<std::byte> sample_bytes(SampleBuffer& buffer) {
    return std::visit([](auto& held) { return std::as_writable_bytes(held.span()); }, buffer);
}

// True when the stored bytes already are the held values on a little-endian host, so no decoding
// pass is needed. UInt32 and UInt64 are excluded in either order because they are widened to
// double.
bool stored_as_held(SampleFormat format, ByteOrder order) {
    return format == SampleFormat::UInt8 ||
           (order == ByteOrder::Little && (format == SampleFormat::UInt16 || format == SampleFormat::Float32 ||
                                           format == SampleFormat::Float64));
}

void decode_samples_into(SampleBuffer& buffer, std::size_t first, std::span<const std::byte> bytes,
                         SampleFormat format, ByteOrder order) {
    // `first` counts samples, not bytes, and a trailing part of a sample is ignored. The range is
    // not checked against the buffer, so the caller must keep it inside.
    with_format(format, [&]<class Bits, class Held, class Value>(Tag<Bits>, Tag<Held>, Tag<Value>) {
        decode_run<Bits, Held, Value>(held_data<Held>(buffer) + first, bytes.data(), bytes.size() / sizeof(Bits),
                                      order == ByteOrder::Big);
    });
}

XisfResult<SampleBuffer> read_uncompressed_samples(BlockByteSource& source, SampleFormat format, ByteOrder order,
                                                   std::uint64_t count) {
    SampleBuffer buffer = VANTU_TRY(new_sample_buffer(format, count));
    const std::size_t sample_size = bytes_per_sample(format);
    // Chunks are 1 MiB, which each sample size divides evenly, so no sample crosses a boundary.
    // For 1,200,000 UInt16 samples a chunk holds 524,288, giving 3 chunks with 151,424 samples in
    // the last. A count of zero gives no chunks and an empty buffer.
    const std::size_t chunk_samples = (std::size_t{1} << 20) / sample_size;
    const std::uint64_t chunks = (count + chunk_samples - 1) / chunk_samples;
    // Samples held as they are stored are read straight into the buffer and put in host
    // order there; the others go through a scratch chunk.
    const bool held_as_stored = format == SampleFormat::UInt8 || format == SampleFormat::UInt16 ||
                                format == SampleFormat::Float32 || format == SampleFormat::Float64;
    const std::size_t scratch_size = held_as_stored ? 0 : std::min<std::uint64_t>(count, chunk_samples) * sample_size;
    std::byte* destination = sample_bytes(buffer).data();
    // read(offset in the block, bytes) -> how many bytes it delivered.
    const auto read_chunk = [&](std::uint64_t index, std::vector<std::byte>& scratch, auto read) -> XisfResult<void> {
        const std::uint64_t done = index * chunk_samples;
        const std::size_t samples = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunk_samples));
        // A byte offset into the buffer is valid only where stored and held samples have the same
        // size. For the widened integers the chunk is the scratch space, and decoding places it by
        // sample index.
        const std::span<std::byte> chunk(held_as_stored ? destination + done * sample_size : scratch.data(),
                                         samples * sample_size);
        const std::size_t delivered = VANTU_TRY(read(done * sample_size, chunk));
        if (delivered < chunk.size()) return std::unexpected(truncated());
        // For big-endian samples read straight into the buffer, this decodes the chunk onto
        // itself.
        if (!stored_as_held(format, order)) decode_samples_into(buffer, done, chunk, format, order);
        return {};
    };
    if (source.feeds_checksum()) {
        // The checksum takes the bytes in order.
        std::vector<std::byte> scratch(scratch_size);
        // The offset is ignored because source.read takes none, so the chunks must be requested in
        // ascending order.
        const auto in_order = [&](std::uint64_t, std::span<std::byte> chunk) { return source.read(chunk); };
        for (std::uint64_t index = 0; index < chunks; ++index) VANTU_TRY(read_chunk(index, scratch, in_order));
        return buffer;
    }
    // Chunks are read on the pool at once; the first chunk that fails gives the error.
    const auto at_offset = [&](std::uint64_t offset, std::span<std::byte> chunk) {
        return source.read_ahead(offset, chunk);
    };
    // One slot per chunk lets the workers record errors without a lock. They also write to
    // separate parts of the buffer, and each range has its own scratch space.
    std::vector<std::optional<XisfError>> failures(static_cast<std::size_t>(chunks));
    platform::parallel_for(failures.size(), 1, [&](std::size_t begin, std::size_t end) {
        std::vector<std::byte> scratch(scratch_size);
        for (std::size_t index = begin; index < end; ++index) {
            auto chunk = read_chunk(index, scratch, at_offset);
            if (!chunk) {
                failures[index] = std::move(chunk).error();
                // Ends this range only; other ranges carry on. Nothing is lost, as a later failure
                // in the range would rank behind this one.
                return;
            }
        }
    });
    // Searched by chunk index, so thread timing does not decide which error is returned.
    for (std::optional<XisfError>& failure : failures) {
        if (failure) return std::unexpected(std::move(*failure));
    }
    return buffer;
}

XisfResult<SampleBuffer> decode_unshuffled_samples(std::span<const std::byte> bytes, SampleFormat format,
                                                   std::uint64_t count, ByteOrder order) {
    SampleBuffer buffer = VANTU_TRY(new_sample_buffer(format, count));
    // Whole samples present, capped at the count. For 4 UInt16 samples, 9 bytes give 4 and the odd
    // byte is ignored, while 7 bytes give 3 and fail as truncated.
    const std::uint64_t whole = std::min<std::uint64_t>(count, bytes.size() / bytes_per_sample(format));
    if (whole < count) return std::unexpected(truncated());
    decode_samples_into(buffer, 0, bytes.first(whole * bytes_per_sample(format)), format, order);
    return buffer;
}

XisfResult<SampleBuffer> read_shuffled_samples(std::span<const std::byte> bytes, SampleFormat format,
                                               std::uint64_t count, ByteOrder order) {
    const std::size_t size = bytes_per_sample(format);
    // Compares by division so that a huge count cannot overflow a product. For 3 UInt16 samples, 7
    // bytes pass the first test and fail the second; the size must match exactly because the count
    // sets where each byte plane starts.
    if (bytes.size() / size != count || bytes.size() % size != 0)
        return std::unexpected(XisfError::malformed("byte-shuffled image size is inconsistent"));
    SampleBuffer buffer = VANTU_TRY(new_sample_buffer(format, count));
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    with_format(format, [&]<class Bits, class Held, class Value>(Tag<Bits>, Tag<Held>, Tag<Value>) {
        Held* out = held_data<Held>(buffer);
        for (std::size_t i = 0; i < count; ++i) {
            // Gather the sample's bytes in stored order, then read them as the decoder does.
            Bits bits = 0;
            // Byte j of every sample lies in plane j. With 3 UInt16 samples, sample 1 is in[1]
            // plus in[4] shifted left by 8. The first stored byte goes lowest, just as a
            // little-endian load would place it, so held_value can apply the same swap.
            for (std::size_t j = 0; j < sizeof(Bits); ++j)
                bits |= static_cast<Bits>(Bits(in[j * count + i]) << (8 * j));
            out[i] = held_value<Bits, Held, Value>(bits, order == ByteOrder::Big);
        }
    });
    return buffer;
}

XisfResult<void> interleaved_to_planar(SampleBuffer& buffer, std::uint64_t channels) {
    // With one channel the two layouts are the same, so the buffer is left as it is.
    if (channels <= 1) return {};
    return std::visit(
        [&]<class Held>(base::Buffer<Held>& interleaved) -> XisfResult<void> {
            // Needs a second buffer of the same size for the duration of the pass. If that
            // allocation fails, the samples are still intact and interleaved.
            auto planar = base::Buffer<Held>::allocate(interleaved.size());
            if (!planar) return std::unexpected(XisfError::malformed("pixel buffer allocation failed"));
            // One sequential pass over the pixels, writing every plane as it goes.
            const std::size_t pixels = interleaved.size() / channels;
            const Held* in = interleaved.data();
            Held* out = planar->data();
            // With 2 pixels of 3 channels, input 3 is channel 0 of pixel 1 and goes to output 1,
            // right after channel 0 of pixel 0.
            for (std::size_t p = 0; p < pixels; ++p)
                for (std::size_t c = 0; c < channels; ++c) out[c * pixels + p] = in[p * channels + c];
            interleaved = std::move(*planar);
            return {};
        },
        buffer);
}

}  // namespace vantu::xisf
