#pragma once

// What the XISF writer is asked to write, and the checks that decide whether a write may
// start. Both checks run before any file exists, so a refused request leaves nothing behind.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "fits/header_card.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

// Row-major float samples, top row first: width × height of them for gray, or three per
// pixel (R, G, B next to each other) for RGB.
struct XisfPixels {
    std::span<const float> samples;
    bool rgb = false;

    std::uint64_t channel_count() const { return rgb ? 3 : 1; }
};

enum class ChecksumAlgorithm : std::uint8_t { Sha1, Sha256, Sha512, Sha3_256, Sha3_512 };

// "sha-1", "sha-256", "sha-512", "sha3-256" or "sha3-512".
const char* checksum_algorithm_name(ChecksumAlgorithm algorithm);

struct WriteCompression {
    CompressionCodec codec = CompressionCodec::Zlib;
    std::optional<std::int32_t> level;  // none: the codec's default
    bool shuffle = false;
};

struct XisfWriteOptions {
    std::optional<std::pair<double, double>> bounds;  // none: computed from the samples
    std::optional<WriteCompression> compression;      // none: stored uncompressed
    std::optional<ChecksumAlgorithm> checksum;
};

// The image shape and the cards: plausible dimensions, a sample count that fills them, FITS
// keywords the writer does not manage, no repeats but COMMENT and HISTORY, finite reals, and
// comments and texts that are valid UTF-8 made of characters XML 1.0 can hold.
XisfResult<void> validate_xisf_write(std::uint64_t width, std::uint64_t height, bool channels_are_three,
                                     std::uint64_t sample_count, std::span<const fits::HeaderCard> cards);

// A finite increasing bounds pair and a compression level within the codec's range.
XisfResult<void> validate_xisf_options(const XisfWriteOptions& options);

}  // namespace vantu::xisf
