#pragma once

// The distortion model of an astrometric solution, one direction at a time: radial-basis
// surface splines for X and Y, in a global, a fallback and any number of local terms. The
// model is read and checked as stored; nothing here evaluates it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xisf/xisf_property_values.hpp"

namespace vantu::xisf {

enum class RadialBasisKind : std::uint8_t {
    ThinPlateSpline,
    VariableOrder,
    Gaussian,
    Multiquadric,
    InverseMultiquadric,
    InverseQuadratic,
};

struct AxisSpline {
    std::optional<double> shape_parameter;  // exactly for the kinds that need one
    std::vector<std::pair<double, double>> nodes;
    std::vector<double> coefficients;  // polynomial terms plus one per node
    double normalization[3] = {};
};

struct DistortionTerm {
    AxisSpline x;
    AxisSpline y;
};

struct LocalTerm {
    AxisSpline x;
    AxisSpline y;
    std::pair<double, double> center;
    double radius = 0;
};

struct DistortionModel {
    std::optional<DistortionTerm> global;
    std::optional<DistortionTerm> fallback;
    double fallback_threshold = 0;  // > 0; meaningful with a fallback term
    std::vector<LocalTerm> local;
    std::uint32_t order = 0;
    bool polynomial = true;
    RadialBasisKind basis = RadialBasisKind::ThinPlateSpline;
};

inline constexpr std::string_view kImageToProjectionPrefix = "DistortionModel:ImageToProjection:";
inline constexpr std::string_view kProjectionToImagePrefix = "DistortionModel:ProjectionToImage:";

// The model under `direction_prefix`, or the text of the first problem found.
std::expected<DistortionModel, std::string> read_distortion_model(const SolutionPropertyMap& properties,
                                                                  std::string_view direction_prefix);

}  // namespace vantu::xisf
