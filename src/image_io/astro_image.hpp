#pragma once

// The reader through which the stacking side opens its frame files: samples in their stored
// form with the header cards; converting samples and reading cards is the caller's business.

#include <expected>
#include <filesystem>
#include <optional>

#include "fits/fits_image.hpp"
#include "fits/fits_reader.hpp"
#include "image_io/image_io_error.hpp"
#include "image_io/image_kind.hpp"
#include "xisf/xisf_reader.hpp"

namespace vantu::image_io {

// A FITS or XISF image as stored; the header information and metadata only for XISF.
struct AstroImage {
    std::optional<xisf::XisfImageHeader> xisf_header;
    fits::FitsImage image;
    std::optional<xisf::XisfMetadata> xisf_metadata;
    ImageKind kind = ImageKind::Fits;
};

// An XISF name goes to the XISF reader, every other name (whatever its extension) to the FITS
// reader. Failures are ImageFileError::Read with the path; no file stays open.
std::expected<AstroImage, ImageFileError> read_astro_image(const std::filesystem::path& path);

// The FITS reader on one file, opened for reading only for the call.
std::expected<fits::FitsImage, fits::FitsError> read_fits_file(const std::filesystem::path& path);

// The FITS reader's header checks on one file (fits::read_fits_image_header): no sample is read.
std::expected<fits::FitsImageHeader, fits::FitsError> read_fits_file_header(const std::filesystem::path& path);

// The XISF reader's image in the FitsImage layout (planar samples as stored, its cards).
fits::FitsImage as_fits_layout(xisf::XisfImage&& image);

}  // namespace vantu::image_io
