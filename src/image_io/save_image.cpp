#include "image_io/save_image.hpp"

#include <string>

#include "base/atomic_file.hpp"
#include "base/buffered_writer.hpp"
#include "base/result.hpp"
#include "fits/fits_writer.hpp"
#include "image_io/astro_image.hpp"

namespace vantu::image_io {
namespace {

constexpr std::size_t kWriteBufferBytes = 8192;

std::expected<void, ImageIoError> check_image_shape(std::uint64_t width, std::uint64_t height, SampleLayout layout,
                                                    std::size_t sample_count) {
    VANTU_RETURN_IF(width == 0 || height == 0, ImageIoError::message("the image is empty"));
    const std::uint64_t channels = layout == SampleLayout::Rgb ? 3 : 1;
    std::uint64_t pixels, expected;
    const bool overflow = __builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, channels, &expected);
    VANTU_RETURN_IF(overflow || expected != sample_count,
                    ImageIoError::message(std::to_string(sample_count) + " samples do not fill a " + std::to_string(width) +
                                          "\u00D7" + std::to_string(height) + " image of " + std::to_string(channels) +
                                          " channel" + (channels == 3 ? "s" : "")));
    return {};
}

std::expected<void, fits::FitsError> save_fits(const std::filesystem::path& path, std::uint64_t width,
                                               std::uint64_t height, bool three_channels, std::span<const float> samples,
                                               std::span<const fits::HeaderCard> cards) {
    VANTU_TRY(fits::validate_fits_write(width, height, three_channels, samples.size(), cards));
    auto file = base::AtomicFile::create(path);
    if (!file) return std::unexpected(fits::FitsError::io(file.error().code, std::move(file.error().text)));
    base::BufferedWriter writer(*file, kWriteBufferBytes);
    VANTU_TRY(fits::validate_fits_write(width, height, three_channels, samples.size(), cards));
    VANTU_TRY(fits::write_fits_stream(writer, width, height, three_channels, samples, cards));
    VANTU_TRY(fits::io_result(writer.flush()));
    return fits::io_result(file->commit());
}

}  // namespace

std::expected<void, ImageFileError> save_image(const std::filesystem::path& path, std::uint64_t width,
                                               std::uint64_t height, SampleLayout layout, std::span<const float> samples,
                                               const SaveOptions& options) {
    if (auto shape = check_image_shape(width, height, layout, samples.size()); !shape)
        return std::unexpected(ImageFileError::write(path, std::move(shape).error()));
    if (options.format == ImageKind::Xisf) return std::unexpected(ImageFileError::write(path, xisf_not_available()));
    auto saved = save_fits(path, width, height, layout == SampleLayout::Rgb, samples, options.cards);
    if (!saved) return std::unexpected(ImageFileError::write(path, ImageIoError::fits(std::move(saved).error())));
    return {};
}

}  // namespace vantu::image_io
