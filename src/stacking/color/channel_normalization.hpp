#pragma once

// Per-channel percentile normalization of a composition: black and white levels found on a
// strided sample of the kept region, and the normalized value of a sample.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "stacking/color/composition_crop.hpp"
#include "stacking/color/composition_options.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// max with 0, then min with 1.
inline float unit_clamp(float value) { return std::min(std::max(value, 0.0f), 1.0f); }

struct ChannelNormalization {
    std::span<const float> samples;  // the channel's whole grid, borrowed for the composition
    bool normalized = false;         // false: samples are used as they are
    float black = 0.0f;
    float scale = 1.0f;  // 1 / (white - black)

    // (sample - black) * scale clamped to [0, 1], in this order; the sample itself when not
    // normalized.
    float value(float sample) const {
        if (!normalized) return sample;
        return unit_clamp((sample - black) * scale);
    }
};

// The finite samples at region pixels 0, s, 2s, ... with s = ceil(pixels / max(max_samples, 1)),
// in that order, normalized when the channel is.
std::vector<float> sample_channel_values(const ChannelNormalization& channel, const CropPlan& plan,
                                         std::uint64_t max_samples);

// Copies each source grid into its copy (all of one size) on the pool and returns, for each,
// what sample_channel_values gives an unnormalized channel of that grid under a plan that
// keeps all of it, taking each sample from the piece just copied.
std::vector<std::vector<float>> copy_and_sample_grids(std::span<const std::span<const float>> sources,
                                                     std::span<const std::span<float>> copies,
                                                     std::uint64_t max_samples);

// Where sample_channel_values takes a region's samples, for taking them a grid row at a time
// as the rows pass by.
struct RegionSampling {
    CropRegion region;
    std::uint64_t stride;

    RegionSampling(const CropRegion& region, std::uint64_t max_samples);
    std::uint64_t count() const;
    // Sets the values (count() of them) of the samples in grid row y, whose samples those are.
    void take_row(std::uint64_t y, const float* samples, float* values) const;
};

// Each value as the channel normalizes it.
void normalize_values(const ChannelNormalization& channel, std::span<float> values);

struct PercentileLevels {
    float black;
    float white;
    float median;  // the upper middle, element n / 2
};

// The elements at roundf(p * (n - 1)) (single precision, half away from zero) of the values in
// ascending total order, for the black and the white fraction, and their upper-middle median.
// `values` must not be empty.
PercentileLevels percentile_levels(const std::vector<float>& values, float black_fraction, float white_fraction);

// The samples a channel's levels came from, as read, and their median (percentile_levels's).
struct LevelSamples {
    std::vector<float> values;
    float median = 0.0f;
};

struct FittedChannel {
    ChannelNormalization channel;
    LevelSamples level_samples;  // empty under none
};

// Under none the channel is taken unchanged; under percentile its levels come from at most
// normalization_samples strided pixels of the region: `region_samples` when it is not empty
// (sample_channel_values's of the unnormalized channel under this plan at that budget),
// otherwise read here.
std::expected<FittedChannel, StackError> fit_percentile_normalization(std::span<const float> samples,
                                                                      const CompositionOptions& options,
                                                                      const CropPlan& plan,
                                                                      std::vector<float> region_samples = {});

struct PreparedChannels {
    CropPlan plan;
    std::vector<ChannelNormalization> channels;  // in input order
    std::vector<LevelSamples> level_samples;     // in input order, as FittedChannel holds them
};

// What a caller measured of the inputs while it copied them, in input order, so that the
// composition need not read them for it again.
struct InputMeasurements {
    std::optional<CoverageMeasurement> coverage;  // under options.crop
    // sample_channel_values's of the unnormalized inputs at the options' budget under a plan
    // that keeps `sampled_region`, or none; they serve when the plan keeps that region.
    std::vector<std::vector<float>> region_samples;
    CropRegion sampled_region;
};

// Copies one-sample planes of one grid into `copies` (of their sizes) while measuring their
// coverage under options.crop, which must crop, and under percentile normalization the samples
// of the region the crop is guessed to keep (guessed_crop_region's).
InputMeasurements copy_measuring_coverage(std::span<const ChannelPlane> planes,
                                          std::span<const std::span<float>> copies, const CompositionOptions& options);

// The crop plan over checked inputs (from the measured coverage when there is one), then each
// input's normalization in order.
std::expected<PreparedChannels, StackError> prepare_composition_channels(std::span<const NamedChannel> inputs,
                                                                         const CompositionOptions& options,
                                                                         InputMeasurements measured);

}  // namespace vantu::stacking
