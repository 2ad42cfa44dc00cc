#pragma once

// TLE text read in pieces that each hold whole lines, then joined: the records and the refused
// count are those of reading the whole text at once, wherever the pieces were cut. A piece's
// result owns what it keeps, so its text may go once it is read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "satellites/element_record.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites {

// About the piece size the readers cut: a 50 MB history snapshot reads in a few hundred pieces.
inline constexpr std::size_t tle_piece_bytes = std::size_t{1} << 18;

// The name and line 1 seen since the last record; unset while a piece has shown none, so
// that the pieces before supply them.
struct TleCarriedLines {
    std::optional<std::string> name, line1;
};

struct TlePieceRecords {
    // The first record when it needs lines of earlier pieces: what this piece showed of it
    // before its line 2.
    std::optional<TleCarriedLines> first_seen;
    std::string first_line2;
    std::vector<std::optional<ElementRecord>> records;  // the others, read; none where refused
    TleCarriedLines end;
};

// One piece: whole lines, the last one ending in "\n" unless the piece ends the text.
TlePieceRecords read_tle_piece(std::string_view piece);

// The pieces' records in text order.
TleTextRecords join_tle_pieces(std::vector<TlePieceRecords>& pieces);

}  // namespace vantu::satellites
