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

#include "base/result.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t chunk_samples = 16384;

// Until a sample holds this many values the online test lets every value in.
std::uint32_t untested_below(const DeltaSigmaOptions& test) { return std::max<std::uint32_t>(2, test.warmup_samples); }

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

// Takes sample x of one held frame back out of the statistics of the others when the
// delta-sigma test refuses it against them; the reverse of the online update, in the same
// 32-bit arithmetic. Returns whether it was refused.
bool rejudge_sample(LiveAccumulators& accumulators, std::size_t i, float x, float w, const DeltaSigmaOptions& test) {
    const std::uint32_t c = accumulators.coverage[i];
    if (!std::isfinite(x) || c == 0 || c - 1 < untested_below(test)) return false;
    const std::uint32_t others = c - 1;
    const float m = accumulators.mean[i];
    const float d_all = x - m;
    float others_mean = 0.0f, others_moment = 0.0f, others_weight = 0.0f;
    if (accumulators.weight_sums) {
        others_weight = (*accumulators.weight_sums)[i] - w;
        others_mean = m - d_all * w / others_weight;
        others_moment = accumulators.second_moment[i] - (x - others_mean) * d_all * w;
    } else {
        others_mean = m - d_all / float(others);
        others_moment = accumulators.second_moment[i] - (x - others_mean) * d_all;
    }
    others_moment = std::max(others_moment, 0.0f);
    float spread = others_moment / (float(others) - 1.0f);
    if (accumulators.weight_sums) spread = spread / w;
    const float s = std::sqrt(spread);
    const float sigma = s > test.minimum_sigma ? s : test.minimum_sigma;
    const float d = x - others_mean;
    if (!(d < -test.low_sigma * sigma || d > test.high_sigma * sigma)) return false;
    accumulators.mean[i] = others_mean;
    accumulators.second_moment[i] = others_moment;
    accumulators.coverage[i] = others;
    if (accumulators.weight_sums) (*accumulators.weight_sums)[i] = others_weight;
    if (accumulators.rejection[i] != std::numeric_limits<std::uint32_t>::max()) ++accumulators.rejection[i];
    return true;
}

}  // namespace

// Each sample is touched by one task, so the result does not depend on the worker count.
std::uint64_t rejudge_frame_samples(LiveAccumulators& accumulators, std::span<const float> samples,
                            std::span<const float> weights, const DeltaSigmaOptions& test) {
    if (samples.size() != accumulators.sample_count())
        throw std::invalid_argument("a held frame and the live accumulators differ in sample count");
    std::atomic<std::uint64_t> refused = 0;
    const std::size_t chunks = (samples.size() + chunk_samples - 1) / chunk_samples;
    platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        std::uint64_t count = 0;
        for (std::size_t i = first * chunk_samples, end = std::min(samples.size(), last * chunk_samples); i < end; ++i) {
            const float w = weights.empty() ? 1.0f : weights[i % weights.size()];
            count += rejudge_sample(accumulators, i, samples[i], w, test) ? 1 : 0;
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
    const OnlineRejection rejection = online_rejection(stack.options.rejection);
    const RegisteredFrame* registered = registered_frame(prepared);
    const bool untested = rejection && registered && stack.accepted_frames < untested_below(*rejection);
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
    for (HeldFrame& frame : held) {
        std::uint64_t refused = 0;
        if (frame.report_index) {
            refused = rejudge_frame_samples(stack.accumulators, frame.samples.span(), frame.weights, *rejection);
        } else {
            // The reference went in as the opening integrated it: photosite-sampled under
            // "bayer_drizzle", with weight 1.0.
            const std::optional<StackImage> photosites =
                VANTU_TRY(photosite_reference(stack.reference, stack.options, stack.reference_bayer));
            const StackImage& integrated = photosites ? *photosites : stack.reference;
            refused = rejudge_frame_samples(stack.accumulators, integrated.samples(), {}, *rejection);
        }
        frame.samples = {};
        rejudged.push_back(RejudgedFrame{frame.report_index, refused});
    }
    return rejudged;
}

}  // namespace vantu::stacking
