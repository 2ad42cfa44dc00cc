/*
 * Opens an image by path and returns its samples in one common layout, whichever of the two
 * formats it came from. The kind derived from the path picks the reader, and a reader's error is
 * wrapped together with the path. XISF results also carry their header and metadata, which stay
 * empty for FITS.
 */
#include "image_io/astro_image.hpp"

#include <algorithm>
#include <limits>

#include "fits/fits_reader.hpp"
#include "platform/files/readable_file.hpp"

namespace vantu::image_io {

std::expected<fits::FitsImage, fits::FitsError> read_fits_file(const std::filesystem::path& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return std::unexpected(fits::FitsError::io(file.error()));
    return fits::read_fits(*file);
}

std::expected<fits::FitsImageHeader, fits::FitsError> read_fits_file_header(const std::filesystem::path& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return std::unexpected(fits::FitsError::io(file.error()));
    return fits::read_fits_image_header(*file);
}

fits::FitsImage as_fits_layout(xisf::XisfImage&& image) {
    // A channel count beyond int stays beyond 3, so the loaders still refuse it.
    const int planes = static_cast<int>(std::min<std::uint64_t>(image.channels, std::numeric_limits<int>::max()));
    return fits::FitsImage{std::move(image.samples), std::move(image.cards), image.width, image.height, planes};
}

std::expected<AstroImage, ImageFileError> read_astro_image(const std::filesystem::path& path) {
    if (image_kind_from_path(path) == ImageKind::Xisf) {
        auto xisf_image = xisf::read_xisf(path, true);
        if (!xisf_image) return std::unexpected(ImageFileError::read(path, ImageIoError::xisf(std::move(xisf_image).error())));
        // The header and metadata are moved out before the image is handed to as_fits_layout,
        // which takes the samples and cards and reads the dimensions, not these two members.
        xisf::XisfImageHeader header = std::move(xisf_image->image);
        xisf::XisfMetadata metadata = std::move(xisf_image->metadata);
        return AstroImage{std::move(header), as_fits_layout(std::move(*xisf_image)), std::move(metadata), ImageKind::Xisf};
    }
    auto image = read_fits_file(path);
    if (!image) return std::unexpected(ImageFileError::read(path, ImageIoError::fits(std::move(image).error())));
    return AstroImage{std::nullopt, std::move(*image), std::nullopt, ImageKind::Fits};
}

}  // namespace vantu::image_io
