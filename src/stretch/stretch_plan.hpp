#pragma once

// Planning a stretch: the requested model becomes one curve shared by every channel, one per
// channel, or one for the luminance. Colour composition plans its automatic MTF curves here
// (one channel, auto-mtf, linked, every sample analysed) and evaluates the plan's only curve.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "stretch/stretch_curve.hpp"
#include "stretch/stretch_error.hpp"
#include "stretch/stretch_model.hpp"

namespace vantu::stretch {

enum class ColorStrategy { linked, unlinked, luminance_preserving };

struct StretchOptions {
    StretchModel model;
    std::uint64_t max_analysis_samples;  // the most samples the analysis of a data-driven model reads
    ColorStrategy color_strategy;
};

// linked: one curve; unlinked: curve c for channel c; luminance-preserving: one curve and
// three channels.
struct StretchPlan {
    std::vector<StretchCurve> curves;
    std::size_t channels;
    ColorStrategy color_strategy;
};

// `samples` are pixel-interleaved. Only the data-driven models read them.
std::expected<StretchPlan, StretchError> plan_stretch(std::span<const float> samples, std::size_t channels,
                                                      const StretchOptions& options);

// The plan of a model that needs no analysis.
std::expected<StretchPlan, StretchError> plan_fixed_stretch(const StretchOptions& options, std::size_t channels);

// Checks the curve count against the channels and the strategy.
std::expected<StretchPlan, StretchError> assemble_stretch_plan(std::vector<StretchCurve> curves,
                                                               std::size_t channels, ColorStrategy color_strategy);

}  // namespace vantu::stretch
