/*
 * Turns an image source into interleaved float RGB. An image already in memory is passed through,
 * while a path is sent by its extension to the FITS, XISF or raster reader. XISF images are first
 * brought into the FITS layout, so both astronomical formats share the plane check, the scaling
 * and the interleaving. Each reader's error is wrapped as an ImageIoError, and load_image_file
 * turns that into the final text.
 */
#include "image_io/load_image_file.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include "base/path_display.hpp"
#include "fits/fits_sample_conversion.hpp"
#include "image_io/astro_image.hpp"
#include "image_io/image_io_error.hpp"
#include "image_io/image_kind.hpp"
#include "image_io/raster_loader.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::image_io {
namespace {

// 65536 elements as the grain handed to parallel_for.
constexpr std::size_t kGrain = std::size_t{1} << 16;

// Allocation failure leaves here as an exception, not as an ImageIoError, so callers see it apart
// from a bad file.
base::Buffer<float> allocate_floats(std::size_t count) {
    auto buffer = base::Buffer<float>::allocate(count);
    if (!buffer) throw std::bad_alloc();
    return std::move(*buffer);
}

// U8 and U16 samples on 0..1; every other form as physical values.
base::Buffer<float> physical_samples(fits::FitsImage image) {
    // Division by the type's maximum maps the full range onto 0..1: a U8 sample of 51 becomes 51 /
    // 255 = 0.2.
    const auto scaled = [](const auto& stored, float maximum) {
        base::Buffer<float> out = allocate_floats(stored.size());
        platform::parallel_for(stored.size(), kGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) out[i] = static_cast<float>(stored[i]) / maximum;
        });
        return out;
    };
    if (const auto* u8 = std::get_if<base::Buffer<std::uint8_t>>(&image.samples)) return scaled(*u8, 255.0f);
    if (const auto* u16 = std::get_if<base::Buffer<std::uint16_t>>(&image.samples)) return scaled(*u16, 65535.0f);
    return fits::fits_samples_to_f32(std::move(image));
}

// Planes one after the other (red first) to interleaved RGB; one plane gives grey pixels.
base::Buffer<float> interleave_planes(const base::Buffer<float>& planes, std::size_t pixels, int plane_count) {
    base::Buffer<float> out = allocate_floats(3 * pixels);
    platform::parallel_for(pixels, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // With 4 pixels in three planes, blue (c = 2) of pixel 1 comes from planes[2 * 4 + 1]
            // = planes[9] and goes to out[5]. With one plane, planes[1] fills out[3] to out[5].
            for (std::size_t c = 0; c < 3; ++c) out[3 * i + c] = planes[plane_count == 3 ? c * pixels + i : i];
        }
    });
    return out;
}

std::expected<RgbFloatImage, ImageIoError> load_astronomical_image(std::expected<fits::FitsImage, ImageIoError> image) {
    if (!image) return std::unexpected(std::move(image).error());
    // interleave_planes treats anything but 3 planes as grey, so other counts have to be turned
    // away before it.
    if (image->planes != 1 && image->planes != 3)
        return std::unexpected(ImageIoError::message("it has " + std::to_string(image->planes) +
                                                     " planes; gray and RGB images have 1 or 3"));
    // The dimensions and plane count are copied out before the image is moved into
    // physical_samples.
    const auto width = static_cast<std::uint32_t>(image->width);
    const auto height = static_cast<std::uint32_t>(image->height);
    const int planes = image->planes;
    const base::Buffer<float> values = physical_samples(std::move(*image));
    return RgbFloatImage{width, height, interleave_planes(values, std::size_t{width} * height, planes)};
}

std::expected<RgbFloatImage, ImageIoError> load_path(const std::filesystem::path& path) {
    const auto kind = image_kind_from_path(path);
    // An empty kind compares unequal to both values, so a path with no known extension falls
    // through to the raster loader.
    if (kind == ImageKind::Fits) {
        auto image = read_fits_file(path);
        if (!image) return std::unexpected(ImageIoError::fits(std::move(image).error()));
        return load_astronomical_image(std::move(*image));
    }
    if (kind == ImageKind::Xisf) {
        auto image = xisf::read_xisf(path, false);
        if (!image) return std::unexpected(ImageIoError::xisf(std::move(image).error()));
        return load_astronomical_image(as_fits_layout(std::move(*image)));
    }
    auto raster = load_raster_file(path);
    if (!raster) return std::unexpected(ImageIoError::raster(std::move(raster).error()));
    return std::move(*raster);
}

}  // namespace

std::expected<RgbFloatImage, ImageLoadFailure> load_image_file(ImageSource source) {
    if (auto* image = std::get_if<RgbFloatImage>(&source)) return std::move(*image);
    const auto& path = std::get<std::filesystem::path>(source);
    auto loaded = load_path(path);
    if (!loaded) {
        // Which reader failed and how it words an absent file differ; the path itself tells.
        std::error_code status_error;
        // exists is also false when the status cannot be read, for instance for lack of
        // permission; the error code narrows missing to a path with nothing there.
        const bool missing = !std::filesystem::exists(std::filesystem::status(path, status_error)) &&
                             status_error == std::errc::no_such_file_or_directory;
        return std::unexpected(
            ImageLoadFailure{"failed to open " + base::display_path(path) + ": " + loaded.error().text(), missing});
    }
    return std::move(*loaded);
}

}  // namespace vantu::image_io
