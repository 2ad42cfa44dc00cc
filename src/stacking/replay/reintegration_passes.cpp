/*
 * Integrates whole frames through a reader that follows a fixed plan and runs its reads on scopes
 * owned by this call. The first frame read gives the shape, which the weight table needs before
 * the integration can start.
 */
#include "stacking/replay/reintegration_passes.hpp"

#include <optional>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/frame_weight_table.hpp"

namespace vantu::stacking {
namespace {

std::expected<BatchIntegration, StackError> integrate_passes(const BatchStackOptions& options, std::size_t frame_count,
                                                             PassFrameReader& reader, FrameCodeSink* codes) {
    // The shape is known only once a frame is loaded, so the first read happens here, and its
    // samples are moved on into the integration rather than dropped.
    StackImage first = VANTU_TRY(reader.read({0, 0}, std::nullopt));
    const BatchShape shape{first.width(), first.height(), first.channels()};
    const FrameWeightTable weights = VANTU_TRY(batch_frame_weights(options.frame_weights, frame_count, shape.channels));
    return integrate_batch_chunks(options, weights, shape, std::move(first).take_samples(), reader, codes);
}

}  // namespace

std::expected<BatchIntegration, StackError> run_reintegration_passes(std::size_t frame_count,
                                                                     const BatchStackOptions& options,
                                                                     std::size_t read_ahead, PassFrames& frames,
                                                                     FrameCodeSink* codes) {
    VANTU_TRY(validate_batch_stack_options(frame_count, options));
    platform::ThreadScope threads;
    std::optional<platform::PoolScope> pool;
    // Without a surrounding pool no pool scope is opened, and the reader gets a null pointer in
    // its place.
    if (platform::in_pool()) pool.emplace();
    // Declared outside the block so that it survives the reader. Errors are carried in it too, so
    // a failed integration still closes both scopes in order before returning.
    std::optional<std::expected<BatchIntegration, StackError>> result;
    {
        PassFrameReader reader(build_pass_plan(frame_count), read_ahead, frame_count, frames, pool ? &*pool : nullptr,
                               threads, options.cancel);
        result = integrate_passes(options, frame_count, reader, codes);
    }  // reads nobody asked for are dropped before the scopes close
    pool.reset();
    threads.close();
    return std::move(*result);
}

}  // namespace vantu::stacking
