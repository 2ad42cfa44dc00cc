#pragma once

// The requested tone curve, before it is resolved: explicit models carry their curve's
// parameters, the two data-driven ones (percentile-asinh, auto-mtf) how to derive them from
// the image. Every parameter is a 64-bit float as the caller gave it.

#include <variant>

namespace vantu::stretch {

struct IdentityModel {};

struct LinearModel {
    double black;
    double white;
};

struct AsinhModel {
    double black;
    double white;
    double strength;
};

// Black and white at these fractions of the sorted analysed samples.
struct PercentileAsinhModel {
    double black_percentile;
    double white_percentile;
    double strength;
};

struct MtfModel {
    double shadows;
    double midtone;  // 0.5 is neutral
    double highlights;
};

// The generalized hyperbolic stretch S, b, SP, LP, HP on the input range black to white.
struct GhsModel {
    double stretch_factor;
    double local_intensity;
    double symmetry_point;
    double protect_shadows;
    double protect_highlights;
    double black;
    double white;
};

// An MTF whose midtone maps the image median onto target_median; shadows_clip is the
// clipping distance in robust sigmas (zero or negative).
struct AutoMtfModel {
    double target_median;
    double shadows_clip;
};

using StretchModel = std::variant<IdentityModel, LinearModel, AsinhModel, PercentileAsinhModel, MtfModel, GhsModel,
                                  AutoMtfModel>;

inline bool is_data_driven(const StretchModel& model) {
    return std::holds_alternative<PercentileAsinhModel>(model) || std::holds_alternative<AutoMtfModel>(model);
}

}  // namespace vantu::stretch
