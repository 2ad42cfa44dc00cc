/*
 * Saves a float image in two stages, so that the destination is touched only at the end.
 * stage_image checks the shape, then sends the samples down the FITS or the XISF route, where the
 * request is validated, written through a buffer and synced to an AtomicFile. The result is a
 * StagedImageFile, whose commit puts the file in place. save_image runs both stages in one call.
 * Each route has its own error type, which is wrapped into ImageIoError and finally into
 * ImageFileError with the path.
 */
#include "image_io/save_image.hpp"

#include <string>

#include "base/files/atomic_file.hpp"
#include "base/buffered_writer.hpp"
#include "base/result.hpp"
#include "fits/fits_writer.hpp"
#include "base/ascii_case.hpp"
#include "xisf/xisf_writer.hpp"

namespace vantu::image_io {
namespace {

constexpr std::size_t kWriteBufferBytes = 8192;

// Guarantees to both routes that the sides are nonzero and that the span holds exactly width ×
// height × channels samples: a 4 × 3 Rgb image needs 36, a Gray one 12.
std::expected<void, ImageIoError> check_image_shape(std::uint64_t width, std::uint64_t height, SampleLayout layout,
                                                    std::size_t sample_count) {
    VANTU_RETURN_IF(width == 0 || height == 0, ImageIoError::message("the image is empty"));
    const std::uint64_t channels = layout == SampleLayout::Rgb ? 3 : 1;
    std::uint64_t pixels, expected;
    // The product is checked for overflow because a wrapped value could match the sample count by
    // chance. If the first multiplication overflows, the second is skipped and `expected` stays
    // unset, which is why the next test looks at `overflow` first.
    const bool overflow = __builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, channels, &expected);
    VANTU_RETURN_IF(overflow || expected != sample_count,
                    ImageIoError::message(std::to_string(sample_count) + " samples do not fill a " + std::to_string(width) +
                                          "\u00D7" + std::to_string(height) + " image of " + std::to_string(channels) +
                                          " channel" + (channels == 3 ? "s" : "")));
    return {};
}

// Validation comes before AtomicFile::create, so a refused image or card leaves nothing on disk.
// Each later step returns early on failure and drops the uncommitted file.
std::expected<base::AtomicFile, fits::FitsError> stage_fits(const std::filesystem::path& path, std::uint64_t width,
                                                            std::uint64_t height, bool three_channels,
                                                            std::span<const float> samples,
                                                            std::span<const fits::HeaderCard> cards) {
    VANTU_TRY(fits::validate_fits_write(width, height, three_channels, samples.size(), cards));
    auto file = base::AtomicFile::create(path);
    if (!file) return std::unexpected(fits::FitsError::io(file.error().code, std::move(file.error().text)));
    base::BufferedWriter writer(*file, kWriteBufferBytes);
    VANTU_TRY(fits::write_fits_stream(writer, width, height, three_channels, samples, cards));
    // The order matters: flush hands the writer's remaining bytes to the file, and only then can
    // sync force the whole content to the device.
    VANTU_TRY(fits::io_result(writer.flush()));
    VANTU_TRY(fits::io_result(file->sync()));
    // Ownership of the still uncommitted file passes to the caller; nothing may be written through
    // `writer` after this.
    return std::move(*file);
}

// The caller's range; else (0, 1) when every sample lies in it (NaN does not); else none.
std::optional<std::pair<double, double>> xisf_bounds(std::span<const float> samples,
                                                     const std::optional<std::pair<double, double>>& given) {
    // A given range is taken as it is, without looking at the samples.
    if (given) return given;
    // The negated test also catches NaN, for which both comparisons are false. Samples 0.2 and 1.0
    // give (0, 1), while a single 1.5 ends the scan with no bounds.
    for (const float sample : samples)
        if (!(sample >= 0.0f && sample <= 1.0f)) return std::nullopt;
    return std::pair{0.0, 1.0};
}

// Follows the same order as stage_fits, with one more check for the write options, which include
// the bounds chosen here. Both checks run before the file is created.
xisf::XisfResult<base::AtomicFile> write_xisf_file(const std::filesystem::path& path, std::uint64_t width,
                                                   std::uint64_t height, bool three_channels,
                                                   std::span<const float> samples, const SaveOptions& options) {
    xisf::XisfWriteOptions write_options;
    write_options.bounds = xisf_bounds(samples, options.bounds);
    VANTU_TRY(xisf::validate_xisf_write(width, height, three_channels, samples.size(), options.cards));
    VANTU_TRY(xisf::validate_xisf_options(write_options));
    auto file = base::AtomicFile::create(path);
    if (!file) return std::unexpected(xisf::XisfError::io(std::move(file.error().text)));
    base::BufferedWriter writer(*file, kWriteBufferBytes);
    VANTU_TRY(xisf::write_xisf(writer, width, height, xisf::XisfPixels{samples, three_channels}, options.cards,
                               write_options, {}));
    VANTU_TRY(xisf::io_result(writer.flush()));
    VANTU_TRY(xisf::io_result(file->sync()));
    return std::move(*file);
}

// Refuses the name before the samples are scanned or a file is created, and turns the XisfError of
// either step into an ImageIoError.
std::expected<base::AtomicFile, ImageIoError> stage_xisf(const std::filesystem::path& path, std::uint64_t width,
                                                         std::uint64_t height, bool three_channels,
                                                         std::span<const float> samples, const SaveOptions& options) {
    if (auto named = check_xisf_output_name(path); !named) return std::unexpected(ImageIoError::xisf(named.error()));
    auto written = write_xisf_file(path, width, height, three_channels, samples, options);
    if (!written) return std::unexpected(ImageIoError::xisf(std::move(written).error()));
    return std::move(*written);
}

}  // namespace

// Compares the extension in lower case, so "M31.XISH" is refused too. Only the last extension
// counts: "a.xish.xisf" passes.
std::expected<void, xisf::XisfError> check_xisf_output_name(const std::filesystem::path& path) {
    VANTU_RETURN_IF(base::ascii_lower(path.extension().string()) == ".xish",
                    xisf::XisfError::unsupported(".xish names a distributed unit's header file; write a .xisf file"));
    return {};
}

// The format plays no part in the commit itself; it only selects whether a failure is reported as
// a XISF or a FITS error.
std::expected<void, ImageFileError> StagedImageFile::commit() {
    auto committed = file_.commit();
    if (committed) return {};
    if (format_ == ImageKind::Xisf)
        return std::unexpected(ImageFileError::write(path_, ImageIoError::xisf(xisf::XisfError::io(committed.error()))));
    return std::unexpected(ImageFileError::write(path_, ImageIoError::fits(fits::FitsError::io(committed.error()))));
}

// The shape check comes first because both routes rely on it. On success the destination is still
// unchanged, and the caller decides whether to commit.
std::expected<StagedImageFile, ImageFileError> stage_image(const std::filesystem::path& path, std::uint64_t width,
                                                           std::uint64_t height, SampleLayout layout,
                                                           std::span<const float> samples, const SaveOptions& options) {
    if (auto shape = check_image_shape(width, height, layout, samples.size()); !shape)
        return std::unexpected(ImageFileError::write(path, std::move(shape).error()));
    const bool three_channels = layout == SampleLayout::Rgb;
    // Every format other than Xisf takes the FITS route below, so callers must set Fits or Xisf.
    if (options.format == ImageKind::Xisf) {
        auto staged = stage_xisf(path, width, height, three_channels, samples, options);
        if (!staged) return std::unexpected(ImageFileError::write(path, std::move(staged).error()));
        return StagedImageFile(std::move(*staged), path, ImageKind::Xisf);
    }
    // Only the cards are passed on; `options.bounds` has no effect on a FITS file.
    auto staged = stage_fits(path, width, height, three_channels, samples, options.cards);
    if (!staged) return std::unexpected(ImageFileError::write(path, ImageIoError::fits(std::move(staged).error())));
    return StagedImageFile(std::move(*staged), path, ImageKind::Fits);
}

// A staging failure returns at once. If the commit fails, `staged` goes out of scope uncommitted
// as the function returns.
std::expected<void, ImageFileError> save_image(const std::filesystem::path& path, std::uint64_t width,
                                               std::uint64_t height, SampleLayout layout, std::span<const float> samples,
                                               const SaveOptions& options) {
    StagedImageFile staged = VANTU_TRY(stage_image(path, width, height, layout, samples, options));
    return staged.commit();
}

}  // namespace vantu::image_io
