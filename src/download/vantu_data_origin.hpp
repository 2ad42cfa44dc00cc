#pragma once

#include <string_view>

namespace vantu::download {

// The origin of this system's own data servers (catalog bundle, satellite mirror) when no
// setting names one. No public server exists: the name never resolves, so a download without
// the setting fails clearly.
inline constexpr std::string_view default_vantu_data_origin = "https://catalogs.vantu.invalid";

}  // namespace vantu::download
