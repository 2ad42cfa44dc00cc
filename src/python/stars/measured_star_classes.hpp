/*
 * Pairs the star records with their frozen Python instance types and declares the functions that
 * supply the matching class definitions.
 */
#pragma once

#include "python/binding/class_object.hpp"
#include "stars/measure/measured_star.hpp"

namespace vantu::python {

using MeasuredStarInstance = FrozenInstance<stars::MeasuredStar>;
using StarDetectionResultInstance = FrozenInstance<stars::StarDetectionResult>;

ClassDefinition& measured_star_class();
ClassDefinition& star_detection_result_class();

}  // namespace vantu::python
