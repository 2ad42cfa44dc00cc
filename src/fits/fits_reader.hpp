#pragma once

// The FITS image reader: the first image of a file (primary array or IMAGE extension) with its
// cards and geometry, samples in their stored form.

#include <expected>
#include <span>
#include <vector>

#include "fits/fits_card.hpp"
#include "fits/fits_error.hpp"
#include "fits/fits_image.hpp"
#include "platform/files/readable_file.hpp"

namespace vantu::fits {

std::expected<FitsImage, FitsError> read_fits(const platform::ReadableFile& file);

struct FitsImageHeader {
    std::vector<FitsCard> cards;  // as read_fits gives them
    ImageSpec spec;
};

// What read_fits finds before it reads a sample: the image's cards and geometry, with the same
// checks, and for a plain data unit that the file holds all of it (a tile-compressed image's
// tiles are checked only as they are read). Reads only the headers.
std::expected<FitsImageHeader, FitsError> read_fits_image_header(const platform::ReadableFile& file);

// The image keyword checks of a chosen header: BITPIX, NAXIS, random groups, NAXIS1, NAXIS2,
// planes (NAXIS3 cut to 1..3) and the sample count.
std::expected<ImageSpec, FitsError> check_image_spec(std::span<const FitsCard> cards);

}  // namespace vantu::fits
