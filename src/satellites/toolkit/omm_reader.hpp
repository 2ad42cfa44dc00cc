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

}  // namespace vantu::satellites::toolkit
