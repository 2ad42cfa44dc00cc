#pragma once

// The reader through which the stacking side opens its frame files: samples in their stored
// form with the header cards; converting samples and reading cards is the caller's business.

#include <expected>
#include <filesystem>

#include "fits/fits_image.hpp"
#include "image_io/image_io_error.hpp"
#include "image_io/image_kind.hpp"

namespace vantu::image_io {

// The XISF reader's header information and metadata join this record when it is wired in.
struct AstroImage {
    fits::FitsImage image;
    ImageKind kind = ImageKind::Fits;
};

// An XISF name goes to the XISF reader, every other name (whatever its extension) to the FITS
// reader. Failures are ImageFileError::Read with the path; no file stays open.
std::expected<AstroImage, ImageFileError> read_astro_image(const std::filesystem::path& path);

// The FITS reader on one file, opened for reading only for the call.
std::expected<fits::FitsImage, fits::FitsError> read_fits_file(const std::filesystem::path& path);

// What every XISF route answers until the XISF reader and writer are wired in.
ImageIoError xisf_not_available();

}  // namespace vantu::image_io
