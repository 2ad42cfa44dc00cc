#pragma once

// Who a crossing is: the object name, NORAD number and COSPAR designator of its element set,
// and the label shown for it.

#include <cstdint>
#include <optional>
#include <string>

#include "satellites/element_record.hpp"

namespace vantu::satellites::tracks {

struct CrossingIdentity {
    std::string name;  // may be empty
    std::optional<std::string> cospar_id;
    std::optional<std::uint32_t> norad_id;
};

CrossingIdentity crossing_identity(const ElementRecord& record);

// "NAME [n]", "NORAD n", the name, the COSPAR designator or "unidentified satellite".
std::string crossing_label(const CrossingIdentity& identity);

}  // namespace vantu::satellites::tracks
