#pragma once

// Stored sample bytes to typed samples: both byte orders, byte-shuffled blocks, and
// pixel-interleaved storage reordered into channel planes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fits/fits_image.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_byte_source.hpp"
#include "xisf/xisf_sample_format.hpp"

namespace vantu::xisf {

// Samples as the XISF reader hands them over: UInt8 as U8, UInt16 as U16, Float32 as F32,
// UInt32, UInt64 and Float64 as F64 (UInt64 to the nearest value).
using SampleBuffer = fits::FitsSamples;

// A buffer of `count` samples of the form `format` is held in (contents unset).
XisfResult<SampleBuffer> new_sample_buffer(SampleFormat format, std::uint64_t count);

// The buffer's samples as bytes.
std::span<std::byte> sample_bytes(SampleBuffer& buffer);

// Whether stored samples of this form and order are already the held values, byte for byte.
bool stored_as_held(SampleFormat format, ByteOrder order);

// Converts whole stored samples of `bytes` into `buffer` from sample `first` on.
void decode_samples_into(SampleBuffer& buffer, std::size_t first, std::span<const std::byte> bytes,
                         SampleFormat format, ByteOrder order);

// An uncompressed block read in chunks of at most 1 MiB; a block shorter than the image is
// "image attachment is truncated".
XisfResult<SampleBuffer> read_uncompressed_samples(BlockByteSource& source, SampleFormat format, ByteOrder order,
                                                   std::uint64_t count);

// Decompressed, unshuffled bytes: exactly count samples are expected.
XisfResult<SampleBuffer> decode_unshuffled_samples(std::span<const std::byte> bytes, SampleFormat format,
                                                   std::uint64_t count, ByteOrder order);

// Decompressed bytes shuffled with the sample size as item size, unshuffled while decoding.
XisfResult<SampleBuffer> read_shuffled_samples(std::span<const std::byte> bytes, SampleFormat format,
                                               std::uint64_t count, ByteOrder order);

// Pixel-interleaved samples of `channels` channels to channel planes.
XisfResult<void> interleaved_to_planar(SampleBuffer& buffer, std::uint64_t channels);

}  // namespace vantu::xisf
