#pragma once

// The configuration record of a stack: a plain value copied into every stack opened with it.

#include <cstdint>
#include <optional>

#include "stacking/cfa_impulse_filter.hpp"
#include "stacking/demosaic/demosaic_method.hpp"
#include "stacking/options/registration_options.hpp"

namespace vantu::stacking {

enum class NormalizationKind { None, Global, Local, LocalBackground };

// "local" and "local-background" use the square tile size.
struct NormalizationMode {
    NormalizationKind kind = NormalizationKind::Global;
    std::uint64_t tile_size = 256;
};

enum class RejectionKind { None, DeltaSigma };

// Online delta-sigma rejection: thresholds in running sigmas, the samples a pixel needs
// before anything is rejected, and the floor of the running sigma.
struct DeltaSigmaOptions {
    float low_sigma = 3.0f;
    float high_sigma = 3.0f;
    std::uint32_t warmup_samples = 5;
    float minimum_sigma = 1.0e-6f;
};

// The delta-sigma values are kept whatever the kind; only "delta-sigma" uses them.
struct RejectionMode {
    RejectionKind kind = RejectionKind::DeltaSigma;
    DeltaSigmaOptions delta_sigma;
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
    float minimum_weight = 0.05f;
    float maximum_weight = 20.0f;
};

// "bayer_drizzle" integrates photosites: each frame is resampled with photosite sampling.
enum class CfaIntegration { Demosaic, BayerDrizzle };

enum class Interpolation { Bilinear, Lanczos3 };

// Parts in the order of their JSON keys.
struct StackOptions {
    RegistrationOptions registration;
    NormalizationMode normalization;
    RejectionMode rejection;
    FrameAcceptanceCriteria acceptance;
    std::optional<ImpulseFilterOptions> cosmetic;  // none: no impulse filtering
    FrameWeighting weighting;
    CfaIntegration cfa_integration = CfaIntegration::Demosaic;
    Interpolation interpolation = Interpolation::Bilinear;
    DemosaicMethod demosaic = DemosaicMethod::Vng;
};

}  // namespace vantu::stacking
