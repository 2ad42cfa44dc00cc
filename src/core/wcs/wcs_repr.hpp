#pragma once

// One-line descriptions of a Wcs and a Solution, as their Python reprs show them.

#include <string>

#include "core/wcs/solution.hpp"
#include "core/wcs/wcs.hpp"

namespace vantu::core {

// Wcs(crval=(10.68470, +41.26900), scale=1.500"/px, rotation=12.00°)
std::string wcs_repr(const Wcs& wcs);
// Solution(ra=10.68470, dec=+41.26900, scale=1.500"/px, matched=42, rms=0.35")
std::string solution_repr(const Solution& solution);

}  // namespace vantu::core
