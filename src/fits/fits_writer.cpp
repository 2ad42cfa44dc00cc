/*
 * Lays out an image and its cards as a FITS byte stream. validate_fits_write makes the checks and
 * sends nothing; write_fits_stream then builds the whole header in memory, so a refused card is
 * reported before a byte reaches the sink, and follows it with the planes and the zero padding.
 * The two calls belong in that order, because the writer multiplies width by height without an
 * overflow check. The planes share one conversion buffer, and the first failing sink write ends
 * the job, leaving the bytes already sent.
 */
#include "fits/fits_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "fits/big_endian.hpp"
#include "fits/fits_card.hpp"
#include "fits/fits_image.hpp"

namespace vantu::fits {
namespace {

constexpr std::size_t kChunkSamples = 262'144;  // 1 MiB of converted samples

// Matching is exact. Beyond the list, NAXIS followed by digits alone is managed, so NAXIS1 and
// NAXIS12 are refused to callers while NAXIS1A is not.
bool is_managed_keyword(std::string_view keyword) {
    static constexpr std::array<std::string_view, 13> managed = {
        "SIMPLE", "BITPIX", "NAXIS", "EXTEND", "END", "BZERO", "BSCALE",
        "PCOUNT", "GCOUNT", "GROUPS", "DATASUM", "XTENSION", "CHECKSUM"};
    if (std::find(managed.begin(), managed.end(), keyword) != managed.end()) return true;
    if (!keyword.starts_with("NAXIS") || keyword.size() == 5) return false;
    return std::all_of(keyword.begin() + 5, keyword.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, FitsError> write_text(base::ByteSink& stream, std::string_view text) {
    return io_result(stream.write(std::as_bytes(std::span(text.data(), text.size()))));
}

// Throws instead of returning an error: keywords and comments come from literals in this file, so
// a refusal means a programming mistake and not bad input.
std::string structural_card(std::string_view keyword, FitsValue value, std::string_view comment) {
    auto card = format_header_card(keyword, value, comment);
    if (!card) throw std::logic_error("structural FITS card refused: " + card.error().text());
    return std::move(*card);
}

std::expected<std::string, FitsError> header_text(std::uint64_t width, std::uint64_t height, bool three_channels,
                                                  std::span<const HeaderCard> cards) {
    const auto integer = [](std::uint64_t n) { return FitsValue::integer(static_cast<std::int64_t>(n)); };
    // FITS fixes the order of the mandatory cards: SIMPLE, BITPIX, NAXIS, then the axis lengths.
    // Caller cards must stay behind them.
    std::string text = structural_card("SIMPLE", FitsValue::logical(true), "conforms to FITS standard");
    text += structural_card("BITPIX", FitsValue::integer(-32), "32-bit IEEE floating point");
    text += structural_card("NAXIS", integer(three_channels ? 3 : 2), "");
    text += structural_card("NAXIS1", integer(width), "");
    text += structural_card("NAXIS2", integer(height), "");
    if (three_channels) text += structural_card("NAXIS3", integer(3), "RGB planes");
    text += structural_card("EXTEND", FitsValue::logical(true), "extensions may be present");
    for (const HeaderCard& card : cards) text += VANTU_TRY(format_header_card(card.keyword, card.value, card.comment));
    std::string end = "END";
    end.resize(kCardBytes, ' ');
    text += end;
    // The outer modulo adds nothing to a header that already fills its block. A mono header
    // without caller cards has 7 cards, 560 bytes, and gains 2320 blanks.
    text.resize(text.size() + (kBlockBytes - text.size() % kBlockBytes) % kBlockBytes, ' ');
    return text;
}

// Big-endian samples[first], samples[first + stride], … through one reused chunk.
std::expected<void, FitsError> write_plane(base::ByteSink& stream, std::span<const float> samples, std::size_t first,
                                           std::size_t stride, std::size_t count, std::vector<std::byte>& chunk) {
    // The caller sizes chunk for the largest pass. 300,000 pixels leave as 262,144 and then 37,856
    // samples.
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(kChunkSamples, count - done);
        const float* in = samples.data() + first + done * stride;
        std::byte* out = chunk.data();
        for (std::size_t i = 0; i < n; ++i) store_big_endian(std::bit_cast<std::uint32_t>(in[i * stride]), out + 4 * i);
        VANTU_TRY(io_result(stream.write(std::span(chunk.data(), 4 * n))));
        done += n;
    }
    return {};
}

}  // namespace

std::expected<void, FitsError> validate_fits_write(std::uint64_t width, std::uint64_t height, bool three_channels,
                                                   std::uint64_t sample_count, std::span<const HeaderCard> cards) {
    std::uint64_t pixels;
    std::uint64_t expected = 0;
    // If the first product overflows, || skips the second and expected keeps its 0; the return
    // below comes before either is used.
    const bool overflow = __builtin_mul_overflow(width, height, &pixels) ||
                          __builtin_mul_overflow(pixels, std::uint64_t{three_channels ? 3u : 1u}, &expected);
    VANTU_RETURN_IF(overflow, FitsError::malformed("image dimensions overflow"));
    VANTU_RETURN_IF(width == 0 || height == 0 || expected > kMaxSampleCount,
                    FitsError::malformed("implausible image dimensions"));
    VANTU_RETURN_IF(sample_count != expected,
                    FitsError::malformed("pixel buffer has " + std::to_string(sample_count) + " samples; expected " +
                                         std::to_string(expected)));
    std::unordered_set<std::string_view> seen;
    for (const HeaderCard& card : cards) {
        VANTU_TRY(check_fits_keyword(card.keyword));
        VANTU_RETURN_IF(is_managed_keyword(card.keyword),
                        FitsError::malformed(card.keyword + " is managed by the FITS writer"));
        VANTU_RETURN_IF(!seen.insert(card.keyword).second, FitsError::malformed("duplicate FITS header " + card.keyword));
        // The text is thrown away here; just the refusal matters, and header_text formats the card
        // again.
        VANTU_TRY(format_header_card(card.keyword, card.value, card.comment));
    }
    return {};
}

std::expected<void, FitsError> write_fits_stream(base::ByteSink& stream, std::uint64_t width, std::uint64_t height,
                                                 bool three_channels, std::span<const float> samples,
                                                 std::span<const HeaderCard> cards) {
    const std::size_t channels = three_channels ? 3 : 1;
    const std::size_t pixels = static_cast<std::size_t>(width * height);
    if (samples.size() != pixels * channels) throw std::logic_error("FITS write with an unchecked sample count");
    const std::string header = VANTU_TRY(header_text(width, height, three_channels, cards));
    VANTU_TRY(write_text(stream, header));
    std::vector<std::byte> chunk(4 * std::min(kChunkSamples, pixels));
    // For RGB, plane 1 reads samples 1, 4, 7 and so on: the plane number is the offset and the
    // channel count the stride.
    for (std::size_t plane = 0; plane < channels; ++plane)
        VANTU_TRY(write_plane(stream, samples, plane, channels, pixels, chunk));
    const std::size_t data_bytes = 4 * pixels * channels;
    // Data is padded with zero bytes, the header with blanks. A 100 by 100 mono image has 40,000
    // bytes, 2,560 past a block boundary, and gains 320.
    const std::string padding((kBlockBytes - data_bytes % kBlockBytes) % kBlockBytes, '\0');
    if (padding.empty()) return {};
    return write_text(stream, padding);
}

}  // namespace vantu::fits
