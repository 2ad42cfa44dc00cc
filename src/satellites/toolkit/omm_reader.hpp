#pragma once

// The OMM JSON reader: a JSON array of OMM objects to element sets, in array order, all or
// nothing. Values may be JSON numbers or numeric strings (providers send both); null counts as
// absent. EPOCH is "YYYY-MM-DDTHH:MM:SS[.f]" in UTC. Refusals name the element and keyword.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "satellites/toolkit/omm_record.hpp"

namespace vantu::satellites::toolkit {

std::expected<std::vector<OmmRecord>, std::string> read_omm_json(std::string_view text);

// The same reading, with a long array cut into pieces of about `piece_bytes` that are parsed
// in parallel on the pool; what read_omm_json does with 1 MiB pieces. The result does not
// depend on `piece_bytes`.
std::expected<std::vector<OmmRecord>, std::string> read_omm_json_in_pieces(std::string_view text,
                                                                           std::size_t piece_bytes);

// The element sets of read_omm_json in runs, one a piece, so that callers can go on with the
// pieces in parallel; concatenated in order they are read_omm_json's.
std::expected<std::vector<std::vector<OmmRecord>>, std::string> read_omm_json_runs(std::string_view text);

}  // namespace vantu::satellites::toolkit
