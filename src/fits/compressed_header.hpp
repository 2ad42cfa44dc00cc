#pragma once

// The image header of a tile-compressed image, translated from its binary table's header.

#include <span>
#include <string_view>
#include <vector>

#include "fits/fits_card.hpp"

namespace vantu::fits {

// SIMPLE (from ZSIMPLE) or XTENSION = 'IMAGE', BITPIX from ZBITPIX, NAXIS and NAXISn from
// the compressed axes, PCOUNT and GCOUNT from ZPCOUNT and ZGCOUNT, BLANK from ZBLANK (or the
// most negative value when a ZBLANK column exists), then the table's other cards without
// the table structure and compression keywords, Z-renamed cards given their image names.
std::vector<FitsCard> translate_compressed_header(std::span<const FitsCard> table_cards);

// "TTYPE12" and the like: one of the column keyword prefixes followed by 1 to 3 digits
// without a leading zero.
bool is_column_keyword(std::string_view keyword);

// The column number of a keyword `prefix` + 1 to 3 digits without a leading zero, else 0.
int column_number(std::string_view keyword, std::string_view prefix);

}  // namespace vantu::fits
