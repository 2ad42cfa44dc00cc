#pragma once

// Per-channel percentile normalization of a composition: black and white levels found on a
// strided sample of the kept region, and the normalized value of a sample.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <cstdint>
#include <expected>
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

// A finite test the pixel loops can vectorise: false for NaN and both infinities.
inline bool is_finite_sample(float sample) { return std::fabs(sample) <= std::numeric_limits<float>::max(); }

// A channel's levels as the pixel loops apply them, copied out of the channel so that output
// writes cannot alias them. Every channel of one composition is normalized or none is, so each
// loop is compiled once for each case.
template <bool Normalized>
struct ChannelLevels {
    float black;
    float scale;

    explicit ChannelLevels(const ChannelNormalization& channel) : black(channel.black), scale(channel.scale) {}
    float operator()(float sample) const {
        if constexpr (Normalized)
            return unit_clamp((sample - black) * scale);
        else
            return sample;
    }
};

// body(std::true_type) when the channels are normalized, body(std::false_type) otherwise.
template <class Body>
decltype(auto) with_normalization(bool normalized, Body&& body) {
    if (normalized) return body(std::true_type{});
    return body(std::false_type{});
}

// The finite samples at region pixels 0, s, 2s, ... with s = ceil(pixels / max(max_samples, 1)),
// in that order, normalized when the channel is.
std::vector<float> sample_channel_values(const ChannelNormalization& channel, const CropPlan& plan,
                                         std::uint64_t max_samples);

// The elements at roundf(p * (n - 1)) (single precision, half away from zero) of the values in
// ascending total order, for the black and then the white fraction. `values` must not be empty.
std::pair<float, float> percentile_levels(const std::vector<float>& values, float black_fraction, float white_fraction);

// Under none the channel is taken unchanged; under percentile its levels come from at most
// normalization_samples strided pixels of the region.
std::expected<ChannelNormalization, StackError> fit_percentile_normalization(std::span<const float> samples,
                                                                             const CompositionOptions& options,
                                                                             const CropPlan& plan);

struct PreparedChannels {
    CropPlan plan;
    std::vector<ChannelNormalization> channels;  // in input order
};

// The crop plan over checked inputs, then each input's normalization in order.
std::expected<PreparedChannels, StackError> prepare_composition_channels(std::span<const NamedChannel> inputs,
                                                                         const CompositionOptions& options);

}  // namespace vantu::stacking
