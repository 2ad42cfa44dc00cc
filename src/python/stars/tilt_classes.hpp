/*
 * Ties the engine's tilt records to frozen Python instance types and declares a definition
 * function for each. An instance type and its definition function are used as a pair when objects
 * are created or nested, so a new record needs both.
 */
#pragma once

// TiltCell, TiltSummary, TriangleTiltCenter, TriangleTiltSector, TriangleTiltSummary:
// read-only results of the tilt analyses.

#include "python/binding/class_object.hpp"
#include "stars/tilt/tilt_grid.hpp"
#include "stars/tilt/triangle_tilt.hpp"

namespace vantu::python {

using TiltCellInstance = FrozenInstance<stars::TiltCell>;
using TiltSummaryInstance = FrozenInstance<stars::TiltSummary>;
using TriangleTiltCenterInstance = FrozenInstance<stars::TriangleTiltCenter>;
using TriangleTiltSectorInstance = FrozenInstance<stars::TriangleTiltSector>;
using TriangleTiltSummaryInstance = FrozenInstance<stars::TriangleTiltSummary>;

ClassDefinition& tilt_cell_class();
ClassDefinition& tilt_summary_class();
ClassDefinition& triangle_tilt_center_class();
ClassDefinition& triangle_tilt_sector_class();
ClassDefinition& triangle_tilt_summary_class();

}  // namespace vantu::python
