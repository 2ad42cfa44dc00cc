#pragma once

// FITS header cards derived from an image's XISF description, for callers that read all
// metadata from cards.

#include <string_view>
#include <vector>

#include "fits/fits_card.hpp"
#include "xisf/xisf_image_element.hpp"

namespace vantu::xisf {

// Appends a card unless one with exactly this keyword is already there.
void add_card_if_absent(std::vector<fits::FitsCard>& cards, std::string_view keyword, fits::FitsValue value);

// Appends BITPIX, NAXISn, IMAGETYP, BAYERPAT and the cards of the observation properties that
// the list does not hold yet.
void import_xisf_fits_cards(std::vector<fits::FitsCard>& cards, const XisfImageHeader& image);

}  // namespace vantu::xisf
