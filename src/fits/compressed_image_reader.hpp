#pragma once

// Reading a tile-compressed image: the table set-up, the tile grid, and every tile decoded
// into the image's stored big-endian bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "base/buffer.hpp"
#include "fits/fits_card.hpp"
#include "fits/fits_error.hpp"
#include "fits/fits_image.hpp"
#include "platform/files/readable_file.hpp"

namespace vantu::fits {

// Image bytes are allowed up to this many times the table's bytes (beyond a floor), so a few
// hundred bytes of table cannot make the reader allocate gigabytes.
inline constexpr std::uint64_t kMaxTileExpansion = 4096;
inline constexpr std::uint64_t kUncheckedImageBytes = std::uint64_t{256} << 20;

// `table_cards` are the binary table's own cards, its data at `data_offset`; `spec` and
// `blank` come from the translated header. Returns sample count × |ZBITPIX| / 8 bytes.
std::expected<base::Buffer<std::byte>, FitsError> read_compressed_image(std::span<const FitsCard> table_cards,
                                                                        const platform::ReadableFile& file,
                                                                        std::uint64_t data_offset,
                                                                        const ImageSpec& spec,
                                                                        std::optional<std::int64_t> blank);

}  // namespace vantu::fits
