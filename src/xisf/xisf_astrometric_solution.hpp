#pragma once

// The plate solution an XISF image may carry as "AstrometricSolution:" Property elements,
// and the FITS TAN cards made from it when it is a plain gnomonic solution in ICRS.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fits/fits_card.hpp"
#include "xisf/xisf_distortion_model.hpp"
#include "xisf/xisf_element.hpp"
#include "xisf/xisf_error.hpp"
#include "xisf/xisf_property_values.hpp"

namespace vantu::xisf {

enum class ProjectionSystem : std::uint8_t {
    Gnomonic,
    Stereographic,
    ZenithalEqualArea,
    Orthographic,
    PlateCarree,
    Mercator,
    HammerAitoff,
};

using RealPair = std::pair<double, double>;

struct ProjectiveTransformationPair {
    std::vector<double> image_to_projection;  // 3 × 3, row by row
    std::vector<double> projection_to_image;
};

struct AstrometricSolution {
    std::uint32_t version_major = 0;
    std::uint32_t version_minor = 0;
    ProjectionSystem projection = ProjectionSystem::Gnomonic;
    double linear_transformation[4] = {};  // m11, m12, m21, m22
    RealPair reference_celestial;
    RealPair reference_image;
    RealPair reference_native;
    std::optional<RealPair> celestial_pole_native;
    std::string celestial_reference_system;
    std::optional<ProjectiveTransformationPair> projective_transformation;
    std::optional<std::pair<DistortionModel, DistortionModel>> distortion;  // image to projection, projection to image
    std::optional<std::vector<RealPair>> control_points_celestial;
    std::optional<std::vector<RealPair>> control_points_image;
    std::optional<std::vector<double>> weights;
    std::optional<std::vector<std::int64_t>> rejected;
    std::optional<std::string> catalog, creation_time, creator_application, creator_module, creator_os;
    std::vector<std::string> warnings;  // in the order the problems were met
};

// Keys are the ids without "AstrometricSolution:". None for an empty map; Malformed or
// Unsupported when the version or the linear system cannot be used; the other layers only warn.
XisfResult<std::optional<AstrometricSolution>> read_astrometric_solution(const SolutionPropertyMap& properties);

// Appends CTYPE, CRVAL, CRPIX, CD and RADESYS cards for a gnomonic ICRS solution among the
// image's child elements, unless the header has WCS keys of its own. Never fails: anything
// unusable simply adds nothing.
void add_astrometric_solution_cards(std::vector<fits::FitsCard>& cards, std::span<const XisfElement> elements);

}  // namespace vantu::xisf
