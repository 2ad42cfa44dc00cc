#pragma once

// The built-in leap-second and Earth-orientation table (earth_orientation_builtin.txt, made by
// scripts/make_earth_orientation_table.py), embedded at build time.

#include <string_view>

namespace vantu::satellites::toolkit {

std::string_view builtin_earth_orientation_text();

}  // namespace vantu::satellites::toolkit
