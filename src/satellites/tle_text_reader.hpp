#pragma once

// TLE text cut into two- and three-line records: a "1 " line and a "2 " line of at least 69
// bytes make a record, with the last other non-empty line since the previous record as its name.

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "satellites/element_record.hpp"
#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites {

struct TleTextRecords {
    std::vector<ElementRecord> records;  // the records the toolkit read, in text order
    std::size_t malformed = 0;           // the records it refused
};

// The line state machine alone: writes nothing, fails never.
TleTextRecords read_tle_text_records(std::string_view text);

// The same, the text read on the pool in pieces of about `piece_bytes` (the result does not
// depend on their size).
TleTextRecords read_tle_text_records_in_pieces(std::string_view text, std::size_t piece_bytes);

// The catalog of the records read. Refused records are not an error while one record reads;
// they are counted in one line on standard error, written before a NoRecords failure too.
std::expected<SatelliteCatalog, SatelliteError> parse_tle_text(std::string_view text, std::string_view source);

// The catalog of records read from a text of SHA-256 `digest`, refused records reported as above.
std::expected<SatelliteCatalog, SatelliteError> catalog_of_tle_records(TleTextRecords read, std::string_view source,
                                                                       std::string digest);

}  // namespace vantu::satellites
