/*
 * Lays out a whole XISF file on a sink that is written strictly from front to back. Since nothing
 * can be patched afterwards, all checks, the encoding of the image block and the final header text
 * come before the first byte. The header states where the image starts, which depends on the
 * header's own length, so write_xisf repeats the header until the two agree. A sink error after
 * that ends the write at once, with the earlier bytes already delivered.
 */
#include "xisf/xisf_writer.hpp"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "base/result.hpp"

namespace vantu::xisf {

namespace {

// Also keeps the length well inside the 32-bit field of the preamble, so the narrowing cast in
// write_xisf loses nothing.
constexpr std::uint64_t kMaxHeaderLength = 16'777'216;

XisfResult<void> write_bytes(base::ByteSink& sink, std::span<const std::byte> bytes) {
    return io_result(sink.write(bytes));
}

XisfResult<void> write_filler(base::ByteSink& sink, std::uint64_t count, std::byte filler) {
    // The chunk is never larger than one alignment unit, and longer runs reuse it. A count of 0
    // makes it empty, and the loop does not run.
    const std::vector<std::byte> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(count, kXisfBlockAlignment)), filler);
    for (std::uint64_t left = count; left > 0;) {
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        VANTU_TRY(write_bytes(sink, std::span(chunk.data(), now)));
        left -= now;
    }
    return {};
}

XisfResult<void> write_preamble(base::ByteSink& sink, std::uint32_t header_length) {
    std::byte preamble[16] = {};
    std::memcpy(preamble, "XISF0100", 8);
    // Lowest byte first whatever the host's byte order: 4080 is stored as F0 0F 00 00. The last
    // four bytes of the preamble stay zero.
    for (int i = 0; i < 4; ++i) preamble[8 + i] = static_cast<std::byte>(header_length >> (8 * i));
    return write_bytes(sink, preamble);
}

}  // namespace

std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const sys_seconds seconds = std::max(floor<std::chrono::seconds>(time), sys_seconds{});
    // Whole days give the date and the remainder gives the clock: 90,061 seconds is day 1 plus
    // 3,661 seconds, or 1970-01-02T01:01:01Z.
    const sys_days day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::pair<double, double> xisf_write_bounds(const XisfPixels& pixels, const XisfWriteOptions& options) {
    if (options.bounds) return *options.bounds;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (const float sample : pixels.samples) {
        // A single infinity would otherwise become a bound.
        if (!std::isfinite(sample)) continue;
        lo = std::min(lo, sample);
        hi = std::max(hi, sample);
    }
    // False both for a constant image and when no finite sample was found; in the latter case lo
    // is still infinite, which the next test uses to tell them apart.
    if (hi > lo) return {lo, hi};
    // In 32-bit, v + 1 equals v once |v| reaches 2^24.
    if (std::isfinite(lo)) return {lo, static_cast<double>(lo) + 1.0};
    return {0.0, 1.0};
}

XisfResult<void> write_xisf(base::ByteSink& sink, std::uint64_t width, std::uint64_t height, const XisfPixels& pixels,
                            std::span<const fits::HeaderCard> cards, const XisfWriteOptions& options,
                            const XisfWriteDocument& document) {
    VANTU_TRY(validate_xisf_write(width, height, pixels.rgb, pixels.samples.size(), cards));
    VANTU_TRY(validate_xisf_options(options));
    const EncodedImageBlock block = VANTU_TRY(encode_xisf_image_block(width, height, pixels, options));
    const std::string creation_time = format_utc_timestamp(std::chrono::system_clock::now());

    XisfHeaderInputs inputs{.width = width,
                            .height = height,
                            .rgb = pixels.rgb,
                            .cards = cards,
                            .bounds = xisf_write_bounds(pixels, options),
                            .image_position = kXisfBlockAlignment,
                            .block = &block,
                            .document = &document,
                            .creation_time = creation_time};
    std::string header;
    // The position is part of the header text, so a change can alter the length. A header of 5,000
    // bytes ends at 5,016 and moves the image from 4096 to 8192; the second pass is written with
    // 8192, arrives at it again and stops.
    for (;;) {
        header = write_xisf_header_xml(inputs);
        const std::uint64_t position = align_xisf_position(16 + header.size());
        if (position == inputs.image_position) break;
        inputs.image_position = position;
    }
    // Counts the padding as well, but not the 16 bytes of the preamble.
    const std::uint64_t header_length = inputs.image_position - 16;
    VANTU_RETURN_IF(header_length > kMaxHeaderLength,
                    XisfError::malformed("XML header length " + std::to_string(header_length) +
                                         " is outside the supported range"));

    VANTU_TRY(write_preamble(sink, static_cast<std::uint32_t>(header_length)));
    VANTU_TRY(write_bytes(sink, std::as_bytes(std::span(header))));
    VANTU_TRY(write_filler(sink, header_length - header.size(), std::byte{' '}));
    // Without stored bytes the samples go straight from the caller's pixels to the sink.
    if (block.stored_bytes) {
        VANTU_TRY(write_bytes(sink, *block.stored_bytes));
    } else {
        VANTU_TRY(write_xisf_planar_samples(sink, width, height, pixels));
    }
    // Taken from the stated size, not from what was written, so both branches above must deliver
    // exactly stored_size bytes or each later position is off.
    std::uint64_t end = inputs.image_position + block.stored_size;
    for (const std::span<const std::byte> attachment : collect_xisf_attachments(document)) {
        // Padding goes in front of an attachment, so the file ends right after the last one.
        VANTU_TRY(write_filler(sink, align_xisf_position(end) - end, std::byte{0}));
        VANTU_TRY(write_bytes(sink, attachment));
        end = align_xisf_position(end) + attachment.size();
    }
    return {};
}

}  // namespace vantu::xisf
