#pragma once

// How deep a live stack is: noise, background and bright signal of the running mean on a
// sampled grid of rows, read in place. Readings of one stack compare; their units are the
// stack's own.

#include <cstdint>
#include <optional>
#include <vector>

#include "stacking/live/live_stack.hpp"

namespace vantu::stacking {

struct DepthReading {
    std::vector<double> channel_noise;  // one per channel
    double noise = 0.0;                 // the means over the channels
    double background = 0.0;
    double signal = 0.0;
    std::uint32_t frames = 0;  // accepted frames at the reading
};

// None when the grid is under 3 x 3 or the accumulators do not fill it, or any channel has
// fewer than 1024 covered positions with both neighbour pairs usable, or a noise that is not
// positive. `frames` is left 0.
std::optional<DepthReading> measure_accumulator_depth(const LiveAccumulators& accumulators, std::size_t width,
                                                      std::size_t height, std::size_t channels);

// The reading of the stack's accumulators, with its accepted frames.
std::optional<DepthReading> measure_stack_depth(const LiveStack& stack);

// The frame counts at which a build of `total` frames reads its depth: every power of two
// below the total, then the total, so readings stay few and spread evenly on a log axis.
std::vector<std::uint64_t> checkpoint_depths(std::uint64_t total);

}  // namespace vantu::stacking
