#pragma once

// The image analysis of the data-driven models: a strided subset of the pixels summarised by
// sorted samples, an upper-middle median and an unscaled MAD, all in single precision, and
// the curves derived from such a summary.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "stretch/stretch_curve.hpp"
#include "stretch/stretch_error.hpp"
#include "stretch/stretch_model.hpp"

namespace vantu::stretch {

struct SampleSummary {
    std::vector<float> sorted_samples;  // the finite samples, ascending in total order
    double median;                      // sorted_samples[n / 2]
    double mad;                         // element n / 2 of the sorted |sample - median|
    std::size_t count;
};

struct StretchAnalysis {
    SampleSummary image;                                  // every analysed finite sample, pooled
    std::vector<std::optional<SampleSummary>> channels;  // per channel; empty for one channel
    std::optional<SampleSummary> luminance;               // three channels only
    std::size_t channel_count;
};

// Keeps the finite samples, or fails with "{label} contains no finite samples".
std::expected<SampleSummary, StretchError> summarize_samples(std::vector<float> samples, std::string_view label);

// Reads pixels 0, stride, 2 * stride, ... so that at most max_analysis_samples samples are
// read. The sample count must be a non-zero multiple of channels and max_analysis_samples at
// least channels.
std::expected<StretchAnalysis, StretchError> analyse_stretch_samples(std::span<const float> samples,
                                                                     std::size_t channels,
                                                                     std::uint64_t max_analysis_samples);

std::expected<StretchCurve, StretchError> curve_from_summary(const StretchModel& model, const SampleSummary& summary);

// The auto-mtf curve plan_stretch derives from every one of one channel's samples, with the
// median and MAD selected rather than sorted; the samples' storage holds the deviations.
std::expected<StretchCurve, StretchError> auto_mtf_curve_of_samples(const AutoMtfModel& model,
                                                                    std::vector<float> samples);

// The same curve of finite samples, not empty, whose upper-middle median is known to equal
// `median`: only the deviations from it are ranked, in the samples' storage.
std::expected<StretchCurve, StretchError> auto_mtf_curve_of_median(const AutoMtfModel& model, float median,
                                                                   std::vector<float> samples);

}  // namespace vantu::stretch
