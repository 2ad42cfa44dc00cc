/*
 * Turns a stretch request into a plan of tone curves that fits the channel layout. A model with
 * explicit parameters is resolved straight away. A data-driven one first has its samples analysed,
 * then gets one curve for each summary its colour strategy picks. Both paths end in
 * assemble_stretch_plan, which compares the number of curves with the channels and the strategy.
 * The first failure is returned and no partial plan leaves these functions.
 */
#include "stretch/stretch_plan.hpp"

#include <string>

#include "stretch/stretch_analysis.hpp"

namespace vantu::stretch {
namespace {

std::unexpected<StretchError> failure(std::string_view message) { return std::unexpected(stretch_error(message)); }

// The summaries the strategy stretches by, all chosen before any curve is derived so a missing
// channel is reported ahead of invalid model parameters.
std::expected<std::vector<const SampleSummary*>, StretchError> chosen_summaries(const StretchAnalysis& analysis,
                                                                                ColorStrategy strategy) {
    // The returned pointers refer into the analysis, so it must outlive the curves' derivation.
    switch (strategy) {
        case ColorStrategy::linked: return std::vector<const SampleSummary*>{&analysis.image};
        case ColorStrategy::unlinked: {
            // Without per-channel summaries the whole image stands in. That yields one curve,
            // which assemble_stretch_plan accepts for unlinked only when there is one channel.
            if (analysis.channels.empty()) return std::vector<const SampleSummary*>{&analysis.image};
            std::vector<const SampleSummary*> chosen;
            for (std::size_t c = 0; c < analysis.channels.size(); ++c) {
                // The index in the message counts from zero, so the second channel is reported as
                // "channel 1".
                if (!analysis.channels[c]) return std::unexpected(no_finite_samples("channel " + std::to_string(c)));
                chosen.push_back(&*analysis.channels[c]);
            }
            return chosen;
        }
        case ColorStrategy::luminance_preserving: break;
    }
    // Reached for luminance_preserving; an analysis without a luminance summary is reported as a
    // wrong channel count.
    if (!analysis.luminance) return failure(messages::luminance_channels);
    return std::vector<const SampleSummary*>{&*analysis.luminance};
}

}  // namespace

std::expected<StretchPlan, StretchError> plan_stretch(std::span<const float> samples, std::size_t channels,
                                                      const StretchOptions& options) {
    if (!is_data_driven(options.model)) return plan_fixed_stretch(options, channels);
    // The zero test must come before the remainder, which would otherwise divide by zero. Ten
    // samples in three channels leave a remainder of 1 and are refused.
    if (samples.empty() || channels == 0 || samples.size() % channels != 0)
        return failure(messages::interleaved_pixels);
    // The limit counts samples, not pixels, so three channels need a limit of at least 3.
    if (options.max_analysis_samples < channels) return failure(messages::analysis_limit);
    auto analysis = analyse_stretch_samples(samples, channels, options.max_analysis_samples);
    if (!analysis) return std::unexpected(std::move(analysis).error());
    auto summaries = chosen_summaries(*analysis, options.color_strategy);
    if (!summaries) return std::unexpected(std::move(summaries).error());
    std::vector<StretchCurve> curves;
    curves.reserve(summaries->size());
    for (const SampleSummary* summary : *summaries) {
        auto curve = curve_from_summary(options.model, *summary);
        if (!curve) return std::unexpected(std::move(curve).error());
        curves.push_back(*curve);
    }
    return assemble_stretch_plan(std::move(curves), channels, options.color_strategy);
}

std::expected<StretchPlan, StretchError> plan_fixed_stretch(const StretchOptions& options, std::size_t channels) {
    // Resolved before the channel count is looked at, so bad model parameters are reported first.
    auto curve = resolve_stretch_model(options.model);
    if (!curve) return std::unexpected(std::move(curve).error());
    std::vector<StretchCurve> curves;
    if (options.color_strategy == ColorStrategy::unlinked) {
        if (channels == 0) return failure(messages::curves_strategy);
        // The model does not depend on the image, so each channel gets a copy of the same curve.
        curves.assign(channels, *curve);
    } else {
        curves.push_back(*curve);
    }
    return assemble_stretch_plan(std::move(curves), channels, options.color_strategy);
}

std::expected<StretchPlan, StretchError> assemble_stretch_plan(std::vector<StretchCurve> curves,
                                                               std::size_t channels, ColorStrategy color_strategy) {
    // Stays false for a strategy value outside the enumeration, which is then refused like a wrong
    // count. Unlinked with three channels needs three curves; luminance-preserving with three
    // channels needs one.
    bool consistent = false;
    switch (color_strategy) {
        case ColorStrategy::linked: consistent = channels >= 1 && curves.size() == 1; break;
        case ColorStrategy::unlinked: consistent = channels >= 1 && curves.size() == channels; break;
        case ColorStrategy::luminance_preserving: consistent = channels == 3 && curves.size() == 1; break;
    }
    if (!consistent) return failure(messages::curves_strategy);
    return StretchPlan{std::move(curves), channels, color_strategy};
}

}  // namespace vantu::stretch
