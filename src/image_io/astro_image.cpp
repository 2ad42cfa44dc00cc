#include "image_io/astro_image.hpp"

#include "fits/fits_reader.hpp"
#include "platform/readable_file.hpp"

namespace vantu::image_io {

std::expected<fits::FitsImage, fits::FitsError> read_fits_file(const std::filesystem::path& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return std::unexpected(fits::FitsError::io(file.error()));
    return fits::read_fits(*file);
}

ImageIoError xisf_not_available() { return ImageIoError::message("unsupported XISF: XISF files are not supported yet"); }

std::expected<AstroImage, ImageFileError> read_astro_image(const std::filesystem::path& path) {
    if (image_kind_from_path(path) == ImageKind::Xisf) return std::unexpected(ImageFileError::read(path, xisf_not_available()));
    auto image = read_fits_file(path);
    if (!image) return std::unexpected(ImageFileError::read(path, ImageIoError::fits(std::move(image).error())));
    return AstroImage{std::move(*image), ImageKind::Fits};
}

}  // namespace vantu::image_io
