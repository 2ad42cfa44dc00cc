#pragma once

#include <string_view>

namespace vantu::base {

// `__version__`, and the version the module names itself by elsewhere.
inline constexpr std::string_view module_version = "0.29.1";

}  // namespace vantu::base
