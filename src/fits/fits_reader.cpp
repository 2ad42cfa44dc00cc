/*
 * Reads the chosen image in three stages: find its header-and-data unit, check its geometry, then
 * decode its samples. Plain and tile-compressed images differ only in where the stored bytes come
 * from; each hands decode_samples a callback that fills a span from a given offset, so the
 * decoding is shared. The header-only entry point runs the same first two stages and stops before
 * the samples.
 */
#include "fits/fits_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/result.hpp"
#include "fits/compressed_image_reader.hpp"
#include "fits/fits_data_decode.hpp"
#include "fits/fits_hdu_search.hpp"

namespace vantu::fits {

namespace {

bool is_supported_bitpix(std::int64_t bitpix) {
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 || bitpix == -64;
}

// Expects naxis to be at least 2. A cube with NAXIS3 = 5 gives 3 planes, the later ones being left
// unread; a missing, zero or negative NAXIS3 gives 1.
int plane_count(std::span<const FitsCard> cards, std::int64_t naxis) {
    if (naxis == 2) return 1;
    const std::int64_t planes = header_integer(cards, "NAXIS3").value_or(1);
    if (planes <= 0) return 1;
    return static_cast<int>(std::min<std::int64_t>(planes, 3));
}

std::expected<void, FitsError> require_plain_data(const platform::ReadableFile& file, const ChosenHdu& hdu,
                                                  const ImageSpec& spec) {
    const std::uint64_t data_bytes = stored_byte_count(spec);
    const std::uint64_t file_size = VANTU_TRY(io_result(file.size()));
    // The first comparison guards the unsigned subtraction: with the data starting at 5760 in a
    // file of 5000 bytes, the difference would wrap to a huge number and pass.
    VANTU_RETURN_IF(hdu.data_offset > file_size || file_size - hdu.data_offset < data_bytes,
                    FitsError::malformed("data runs past EOF"));
    return {};
}

std::expected<FitsSamples, FitsError> read_plain_samples(const platform::ReadableFile& file, const ChosenHdu& hdu,
                                                        const ImageSpec& spec, const SampleScaling& scaling) {
    // The data must be present before the pixel buffer is allocated.
    VANTU_TRY(require_plain_data(file, hdu, spec));
    // `at` counts from the start of the data unit, not of the file. A short read is still checked,
    // since the size test before it does not prove that each read is complete.
    const auto read_from_file = [&](std::uint64_t at, std::span<std::byte> into) -> std::expected<void, FitsError> {
        const std::size_t got = VANTU_TRY(io_result(file.read_at(hdu.data_offset + at, into)));
        VANTU_RETURN_IF(got < into.size(), FitsError::malformed("data runs past EOF"));
        return {};
    };
    return decode_samples(read_from_file, spec, scaling);
}

// The tiles are assembled into stored big-endian bytes first, then decoded like a data unit.
std::expected<FitsSamples, FitsError> read_compressed_samples(const platform::ReadableFile& file, const ChosenHdu& hdu,
                                                             const ImageSpec& spec, const SampleScaling& scaling) {
    const std::optional<std::int64_t> blank = scaling.has_blank ? std::optional(scaling.blank) : std::nullopt;
    const base::Buffer<std::byte> stored =
        VANTU_TRY(read_compressed_image(*hdu.table_cards, file, hdu.data_offset, spec, blank));
    // The callback below copies without a bounds test, so the assembled buffer must hold exactly
    // the bytes the spec calls for.
    if (stored.size() != stored_byte_count(spec)) std::abort();  // ZBITPIX is the translated BITPIX
    const auto read_from_memory = [&](std::uint64_t at, std::span<std::byte> into) -> std::expected<void, FitsError> {
        std::memcpy(into.data(), stored.data() + at, into.size());
        return {};
    };
    return decode_samples(read_from_memory, spec, scaling);
}

}  // namespace

std::expected<ImageSpec, FitsError> check_image_spec(std::span<const FitsCard> cards) {
    const auto bitpix = header_integer(cards, "BITPIX");
    VANTU_RETURN_IF(!bitpix, FitsError::malformed("missing BITPIX"));
    VANTU_RETURN_IF(!is_supported_bitpix(*bitpix), FitsError::unsupported("BITPIX " + std::to_string(*bitpix)));
    const std::int64_t naxis = header_integer(cards, "NAXIS").value_or(0);
    // A missing NAXIS counts as 0 and is refused here too.
    VANTU_RETURN_IF(naxis < 2, FitsError::unsupported("NAXIS " + std::to_string(naxis) + " (need a 2D image)"));
    const auto width = header_integer(cards, "NAXIS1");
    // Comes before the general width check, which lets zero through; the file would otherwise be
    // reported as having implausible dimensions.
    VANTU_RETURN_IF(width == 0 && header_is_true(cards, "GROUPS"), FitsError::unsupported("random groups"));
    VANTU_RETURN_IF(!width || *width < 0, FitsError::malformed("missing or invalid NAXIS1"));
    const auto height = header_integer(cards, "NAXIS2");
    VANTU_RETURN_IF(!height || *height < 0, FitsError::malformed("missing or invalid NAXIS2"));

    ImageSpec spec;
    spec.width = static_cast<std::uint64_t>(*width);
    spec.height = static_cast<std::uint64_t>(*height);
    spec.planes = plane_count(cards, naxis);
    spec.bitpix = static_cast<int>(*bitpix);
    // The products are checked because width and height may each be close to 2^63. Three planes of
    // 30000 × 30000 make 2.7e9 samples and are refused, while a single such plane, 0.9e9, passes.
    // A zero width or height ends here as a zero count.
    const bool overflow = __builtin_mul_overflow(spec.width, spec.height, &spec.sample_count) ||
                          __builtin_mul_overflow(spec.sample_count, static_cast<std::uint64_t>(spec.planes),
                                                 &spec.sample_count);
    VANTU_RETURN_IF(overflow || spec.sample_count == 0 || spec.sample_count > kMaxSampleCount,
                    FitsError::malformed("implausible dimensions"));
    return spec;
}

std::expected<FitsImageHeader, FitsError> read_fits_image_header(const platform::ReadableFile& file) {
    ChosenHdu hdu = VANTU_TRY(find_image_hdu(file));
    const ImageSpec spec = VANTU_TRY(check_image_spec(hdu.header.cards));
    // Compressed data has no size that follows from the geometry, so this test applies to plain
    // data units only.
    if (!hdu.table_cards) VANTU_TRY(require_plain_data(file, hdu, spec));
    return FitsImageHeader{std::move(hdu.header.cards), spec};
}

std::expected<FitsImage, FitsError> read_fits(const platform::ReadableFile& file) {
    ChosenHdu hdu = VANTU_TRY(find_image_hdu(file));
    // A view into hdu.header.cards, so the header must stay in place until the geometry, scaling
    // and samples have been read; the cards are moved out only in the return.
    const std::span<const FitsCard> cards = hdu.header.cards;
    const ImageSpec spec = VANTU_TRY(check_image_spec(cards));
    const SampleScaling scaling = read_sample_scaling(cards, spec.bitpix);
    // The presence of table_cards is what marks a compressed image, and read_compressed_samples
    // dereferences it without a further test.
    FitsSamples samples = VANTU_TRY(hdu.table_cards ? read_compressed_samples(file, hdu, spec, scaling)
                                                    : read_plain_samples(file, hdu, spec, scaling));
    return FitsImage{std::move(samples), std::move(hdu.header.cards), spec.width, spec.height, spec.planes};
}

}  // namespace vantu::fits
