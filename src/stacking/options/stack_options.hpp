#pragma once

// The configuration record of a stack: a plain value copied into every stack opened with it.

#include <cstdint>

#include "stacking/options/registration_options.hpp"

namespace vantu::stacking {

enum class NormalizationKind { None, Global, Local, LocalBackground };

// "local" and "local-background" use the square tile size.
struct NormalizationMode {
    NormalizationKind kind = NormalizationKind::Global;
    std::uint64_t tile_size = 256;
};

// The per-frame limits a registered frame must pass to be integrated.
struct FrameAcceptanceCriteria {
    double maximum_registration_rms_pixels = 2.0;
    double maximum_scale_deviation = 0.04;
    double maximum_rotation_degrees = 10.0;
    float minimum_overlap_fraction = 0.60f;
    float minimum_normalization_gain = 0.25f;
    float maximum_normalization_gain = 4.0f;
    float minimum_integrated_fraction = 0.50f;
};

enum class WeightingKind { Equal, InverseNoiseVariance };

// Under inverse-noise-variance a frame's weight is clamped to [minimum_weight, maximum_weight].
struct FrameWeighting {
    WeightingKind kind = WeightingKind::Equal;
    float minimum_weight = 0.0f;
    float maximum_weight = 0.0f;
};

// "bayer_drizzle" integrates photosites: each frame is resampled with photosite sampling.
enum class CfaIntegration { Demosaic, BayerDrizzle };

enum class Interpolation { Bilinear, Lanczos3 };

struct StackOptions {
    RegistrationOptions registration;
    NormalizationMode normalization;
    FrameAcceptanceCriteria acceptance;
    FrameWeighting weighting;
    CfaIntegration cfa_integration = CfaIntegration::Demosaic;
    Interpolation interpolation = Interpolation::Bilinear;
};

}  // namespace vantu::stacking
