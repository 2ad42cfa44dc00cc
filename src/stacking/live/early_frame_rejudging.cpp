#include "stacking/live/early_frame_rejudging.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/live/online_band.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t chunk_samples = 16384;

base::Buffer<float> copy_of(std::span<const float> samples) {
    auto copy = base::Buffer<float>::allocate(samples.size());
    if (!copy) throw std::bad_alloc();
    if (!samples.empty()) std::memcpy(copy->data(), samples.data(), samples.size() * sizeof(float));
    return std::move(*copy);
}

const RegisteredFrame* registered_frame(const PreparedFrameOutcome& prepared) {
    const auto* sourced = std::get_if<SourcedRegisteredFrame>(&prepared);
    return sourced ? sourced->frame.get() : nullptr;
}

// A sample's statistics without one held frame's value x of weight w, which went in untested
// when x is finite; the reverse of the online update, in the same 32-bit arithmetic.
struct OthersStatistics {
    float mean = 0.0f, moment = 0.0f, weight = 0.0f;
    std::uint32_t count = 0;
};

OthersStatistics others_statistics(const LiveAccumulators& accumulators, std::size_t i, float x, float w) {
    const std::uint32_t c = accumulators.coverage[i];
    OthersStatistics others{accumulators.mean[i], accumulators.second_moment[i],
                            accumulators.weight_sums ? (*accumulators.weight_sums)[i] : 0.0f, c};
    if (!std::isfinite(x)) return others;
    if (c < 2) return {};
    const float m = accumulators.mean[i];
    const float d_all = x - m;
    others.count = c - 1;
    if (accumulators.weight_sums) {
        others.weight -= w;
        others.mean = m - d_all * w / others.weight;
        others.moment -= (x - others.mean) * d_all * w;
    } else {
        others.mean = m - d_all / float(others.count);
        others.moment -= (x - others.mean) * d_all;
    }
    others.moment = std::max(others.moment, 0.0f);
    return others;
}

float sample_weight(std::span<const float> weights, std::size_t i) {
    return weights.empty() ? 1.0f : weights[i % weights.size()];
}

// The widest difference between the others' mean at sample i and at its eight neighbours of
// the same channel. Interpolation puts a resampled value anywhere between the values around
// it, so a held frame and the others' mean may each stand off the image by about that much,
// in opposite directions, at a star's core or edge without either being wrong: the band is
// widened by twice that difference.
float structure_allowance(std::span<const float> others_mean, std::size_t i, const FrameShape& grid) {
    const std::size_t pixel = i / grid.channels;
    const std::size_t x = pixel % grid.width, y = pixel / grid.width;
    const float centre = others_mean[i];
    float range = 0.0f;
    for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= std::min(y + 1, grid.height - 1); ++ny) {
        for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= std::min(x + 1, grid.width - 1); ++nx) {
            const float value = others_mean[(ny * grid.width + nx) * grid.channels + i % grid.channels];
            if (std::isfinite(value)) range = std::max(range, std::abs(value - centre));
        }
    }
    return 2.0f * range;
}

// Takes sample x of one held frame, where enough others were found, back out of the
// statistics of the others when it lies beyond the delta-sigma band about their mean widened
// by the structure allowance (found only for a sample beyond the plain band). Returns whether
// it was refused.
bool rejudge_sample(LiveAccumulators& accumulators, std::size_t i, float x, float w,
                    std::span<const float> others_mean, const FrameShape& grid, const DeltaSigmaOptions& test) {
    if (!std::isfinite(x)) return false;
    const OthersStatistics others = others_statistics(accumulators, i, x, w);
    const OnlineBand band = online_band(others.moment, others.count, accumulators.weight_sums ? w : 1.0f, test);
    const float d = x - others.mean;
    if (!beyond(band, d)) return false;
    const float allowance = structure_allowance(others_mean, i, grid);
    if (!beyond({band.low - allowance, band.high + allowance}, d)) return false;
    accumulators.mean[i] = others.mean;
    accumulators.second_moment[i] = others.moment;
    accumulators.coverage[i] = others.count;
    if (accumulators.weight_sums) (*accumulators.weight_sums)[i] = others.weight;
    accumulators.rejection[i] = saturating_increment(accumulators.rejection[i]);
    return true;
}

}  // namespace

// The others' means are found first, so a refusal never changes what a neighbour is judged
// by; each sample is then touched by one task, and the result does not depend on the worker
// count.
std::uint64_t rejudge_frame_samples(LiveAccumulators& accumulators, std::span<const float> samples,
                                    std::span<const float> weights, const FrameShape& grid,
                                    const DeltaSigmaOptions& test) {
    if (samples.size() != accumulators.sample_count() || samples.size() != grid.width * grid.height * grid.channels)
        throw std::invalid_argument("a held frame, its grid and the live accumulators differ in sample count");
    const std::size_t chunks = (samples.size() + chunk_samples - 1) / chunk_samples;
    const auto each_chunk = [&](auto&& body) {
        platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
            body(first * chunk_samples, std::min(samples.size(), last * chunk_samples));
        });
    };
    // Every value is written by the first pass, so the memory is not cleared first: a serial
    // clear of a fresh frame-sized block per held frame would hold up the end of the stack.
    base::Buffer<float> others_mean_values = base::allocated_buffer<float>(samples.size());
    const std::span<float> others_mean = others_mean_values.span();
    each_chunk([&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const OthersStatistics others = others_statistics(accumulators, i, samples[i], sample_weight(weights, i));
            others_mean[i] = others.count >= first_tested_count(test) ? others.mean
                                                                  : std::numeric_limits<float>::quiet_NaN();
        }
    });
    std::atomic<std::uint64_t> refused = 0;
    each_chunk([&](std::size_t begin, std::size_t end) {
        std::uint64_t count = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (!std::isfinite(others_mean[i])) continue;
            count += rejudge_sample(accumulators, i, samples[i], sample_weight(weights, i), others_mean, grid, test);
        }
        refused.fetch_add(count, std::memory_order_relaxed);
    });
    return refused.load();
}

EarlyFrameRejudging::EarlyFrameRejudging(const LiveStack& stack) {
    if (stack.reference_integrated && online_rejection(stack.options.rejection))
        held_.push_back(HeldFrame{std::nullopt, {}, {}});
}

std::expected<FrameOutcome, StackError> EarlyFrameRejudging::push(LiveStack& stack, SourceFrame frame,
                                                                  std::size_t report_index) {
    VANTU_TRY(require_raw_frame_input(stack));
    PreparedFrameOutcome prepared = VANTU_TRY(
        prepare_raw_frame_for_admission(preparation_context(stack), std::move(frame), take_spare_samples(stack)));
    return integrate(stack, std::move(prepared), report_index);
}

FrameOutcome EarlyFrameRejudging::integrate(LiveStack& stack, PreparedFrameOutcome prepared,
                                            std::size_t report_index) {
    const OnlineRejection rejection = online_rejection(stack.options.rejection);
    const RegisteredFrame* registered = registered_frame(prepared);
    const bool untested = rejection && registered && stack.accepted_frames < first_tested_count(*rejection);
    if (untested) held_.push_back(HeldFrame{report_index, copy_of(registered->image.samples()), registered->weights});
    FrameOutcome outcome = integrate_prepared_frame(stack, std::move(prepared));
    if (untested && std::holds_alternative<FrameRejection>(outcome)) held_.pop_back();
    return outcome;
}

std::expected<std::vector<RejudgedFrame>, StackError> EarlyFrameRejudging::rejudge(LiveStack& stack) {
    std::vector<HeldFrame> held = std::move(held_);
    const OnlineRejection rejection = online_rejection(stack.options.rejection);
    std::vector<RejudgedFrame> rejudged;
    if (!rejection) return rejudged;
    const FrameShape grid{stack.reference.width(), stack.reference.height(), stack.reference.channels()};
    for (HeldFrame& frame : held) {
        std::uint64_t refused = 0;
        if (frame.report_index) {
            refused = rejudge_frame_samples(stack.accumulators, frame.samples.span(), frame.weights, grid, *rejection);
        } else {
            // The reference went in as the opening integrated it: photosite-sampled under
            // "bayer_drizzle", with weight 1.0.
            const std::optional<StackImage> photosites =
                VANTU_TRY(photosite_reference(stack.reference, stack.options, stack.reference_bayer));
            const StackImage& integrated = photosites ? *photosites : stack.reference;
            refused = rejudge_frame_samples(stack.accumulators, integrated.samples(), {}, grid, *rejection);
        }
        frame.samples = {};
        rejudged.push_back(RejudgedFrame{frame.report_index, refused});
    }
    return rejudged;
}

}  // namespace vantu::stacking
