#pragma once

// The FITS image reader: the first image of a file (primary array or IMAGE extension) with its
// cards and geometry, samples in their stored form.

#include <expected>
#include <span>

#include "fits/fits_card.hpp"
#include "fits/fits_error.hpp"
#include "fits/fits_image.hpp"
#include "platform/readable_file.hpp"

namespace vantu::fits {

std::expected<FitsImage, FitsError> read_fits(const platform::ReadableFile& file);

// The image keyword checks of a chosen header: BITPIX, NAXIS, random groups, NAXIS1, NAXIS2,
// planes (NAXIS3 cut to 1..3) and the sample count.
std::expected<ImageSpec, FitsError> check_image_spec(std::span<const FitsCard> cards);

}  // namespace vantu::fits
