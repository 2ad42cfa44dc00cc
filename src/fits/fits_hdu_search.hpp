#pragma once

// Finding the header-and-data unit that holds a file's image: the primary array, or else the
// first IMAGE extension with at least two non-zero axes.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "fits/fits_card.hpp"
#include "fits/fits_error.hpp"
#include "platform/files/readable_file.hpp"

namespace vantu::fits {

struct ChosenHdu {
    FitsHeader header;  // for an IMAGE extension, merged with the inherited primary cards;
                        // for a tile-compressed image, translated from the table's
    std::optional<std::vector<FitsCard>> table_cards;  // the table's own, when tile-compressed
    std::uint64_t header_offset = 0;
    std::uint64_t data_offset = 0;
};

// The primary is chosen when its axes are all non-zero, when they cannot be read, or when no
// extension (an IMAGE, or a BINTABLE holding a tile-compressed image) qualifies (the image checks then refuse it). Primary header errors are returned;
// an unreadable extension ends the walk, a read error fails it.
std::expected<ChosenHdu, FitsError> find_image_hdu(const platform::ReadableFile& file);

// The extension's cards without XTENSION, PCOUNT and GCOUNT, followed, unless INHERIT is
// false, by the primary's cards whose keywords the extension lacks, scaling, structure and
// checksum keywords excepted.
FitsHeader merge_inherited_cards(const FitsHeader& extension, const FitsHeader& primary);

}  // namespace vantu::fits
