#pragma once

// Depth planes before their light is cut out: the candidates extraction takes, and the
// catalogued dark clouds the nebula step hands to the cloud step.

#include <optional>
#include <string>

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

struct PlaneCandidate {
    std::string name;  // the objects in the plane, for notes and labels
    PlaneMask mask;
    std::string basis;                        // how the distance was found
    std::optional<std::string> catalog_name;  // absent for an unnamed dust cloud or a caller's plane
    double distance_pc = 0.0;
    bool may_dim = false;  // the plane may dim what lies behind it
};

struct CloudCandidate {
    std::string name;
    PlaneMask mask;
    double distance = 0.0;             // parsecs; meaningful only with a basis
    std::optional<std::string> basis;  // absent: the cloud has no distance
    bool contains_focus = false;
};

// The sum of the mask's values, in doubles.
double mask_weight(const PlaneMask& mask);

}  // namespace vantu::parallax
