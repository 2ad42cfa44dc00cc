#include "stacking/pipelined/pipelined_push.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/caller_polled_run.hpp"
#include "base/result.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/path_identity.hpp"
#include "stacking/pipelined/pipeline_drivers.hpp"

namespace vantu::stacking {
namespace {

constexpr std::uint64_t most_explicit_workers = 64;
constexpr std::uint64_t most_default_workers = 6;
constexpr std::uint64_t bytes_per_sample_in_flight = 8;

// Per path its canonical form, or none when it repeats a file the stack took in or an
// earlier path of the list.
std::vector<std::optional<std::filesystem::path>> path_keys(const std::vector<std::filesystem::path>& taken,
                                                            std::span<const std::filesystem::path> paths) {
    std::set<std::filesystem::path> used;
    for (const std::filesystem::path& path : taken) used.insert(canonical_path_or_given(path));
    std::vector<std::optional<std::filesystem::path>> keys;
    keys.reserve(paths.size());
    for (const std::filesystem::path& path : paths) {
        std::filesystem::path key = canonical_path_or_given(path);
        if (used.insert(key).second) keys.emplace_back(std::move(key));
        else keys.emplace_back();
    }
    return keys;
}

// What only the driver's thread changes.
struct PipelineIntegration {
    LiveStack& stack;
    PipelinedPush& result;
};

// Admits (or fails) path `index` with its prepared frame, counts it and appends its disposition;
// an admitted or rejected path joins the stack's input paths.
void record_path_outcome(const PipelineInputs& inputs, PipelineIntegration& integration, std::size_t index,
                         PipelinedFrame frame) {
    PipelineReport& report = integration.result.report;
    add_elapsed(report.read, frame.read_time);
    add_elapsed(report.preparation, frame.preparation_time);
    PushOutcome outcome = [&]() -> PushOutcome {
        if (!frame.preparation) return std::unexpected(std::move(frame.preparation).error());
        note_unread_bayer_pattern(integration.stack, frame.unread_bayer_pattern);
        TimedIntegration step = timed_integrate_step(integration.stack, std::move(*frame.preparation));
        add_elapsed(report.integration, step.elapsed);
        integration.stack.input_paths.push_back(*inputs.keys[index]);
        return std::move(step.outcome);
    }();
    if (!outcome) ++report.failed;
    else if (std::holds_alternative<FrameRejection>(*outcome)) ++report.rejected;
    else ++report.integrated;
    integration.result.dispositions.push_back(PathDisposition{inputs.paths[index], std::move(outcome)});
}

bool preparation_stopped(const PipelinedFrame& frame) {
    return !frame.preparation && frame.preparation.error().kind() == StackError::Kind::Cancelled;
}

// The driver for this thread, admitting each prepared frame until `poll` says stop (or a
// frame's own preparation was stopped); true when it stopped there.
bool run_pipeline_driver(const PipelineInputs& inputs, PipelineIntegration& integration, base::CancelPoll& poll) {
    bool stopped = false;
    const auto admit = [&](std::size_t index, PipelinedFrame frame) {
        stopped = poll.should_stop() || preparation_stopped(frame);
        if (!stopped) record_path_outcome(inputs, integration, index, std::move(frame));
        return !stopped;
    };
    if (platform::in_pool()) {
        // Tasks the driver took back may still run their emptied jobs: the scope waits for them.
        platform::PoolScope scope;
        push_paths_in_pool(inputs, admit, scope);
        scope.wait();
    } else {
        push_paths_on_threads(inputs, admit);
    }
    return stopped;
}

}  // namespace

std::size_t pipeline_worker_count(const PipelineSettings& settings, std::size_t frame_samples,
                                  std::size_t pool_threads, std::size_t paths) {
    std::uint64_t workers;
    if (settings.workers) {
        workers = std::clamp<std::uint64_t>(*settings.workers, 1, most_explicit_workers);
    } else {
        const std::uint64_t by_budget =
            frame_samples == 0 ? most_default_workers
                               : settings.max_in_flight_bytes / bytes_per_sample_in_flight / frame_samples;
        const std::uint64_t half_pool = pool_threads / 2;
        workers = std::min(most_default_workers, std::max<std::uint64_t>(1, std::min(by_budget, half_pool)));
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(workers, paths));
}

std::expected<PipelinedPush, StackError> push_paths_pipelined(LiveStack& stack,
                                                              std::span<const std::filesystem::path> paths,
                                                              const PipelineSettings& settings,
                                                              base::CancelPoll& cancel) {
    VANTU_TRY(require_raw_frame_input(stack));
    PipelinedPush result;
    if (paths.empty()) return result;
    if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::optional<std::filesystem::path>> keys = path_keys(stack.input_paths, paths);
    PreparationContext preparation = preparation_context(stack);
    const PipelineInputs inputs{
        .paths = paths,
        .keys = keys,
        .workers = pipeline_worker_count(settings, stack.reference.samples().size(), platform::worker_count(),
                                         paths.size()),
        .normalized_full_scale = settings.normalized_full_scale,
        .preparation = preparation,
    };
    PipelineIntegration integration{stack, result};
    // On a pool worker the tasks run on other pool threads, which must not ask the caller's
    // poll: the driver asks it alone. Otherwise the caller polls while it waits, and the
    // preparations on the worker threads ask the flag it raises.
    const bool stopped = platform::in_pool()
                             ? run_pipeline_driver(inputs, integration, cancel)
                             : base::run_polled_by_caller(cancel, [&](base::CancelPoll& flag) {
                                   preparation.cancel = &flag;
                                   return run_pipeline_driver(inputs, integration, flag);
                               });
    if (stopped) return std::unexpected(StackError::cancelled());
    result.report.elapsed = std::chrono::steady_clock::now() - start;
    return result;
}

}  // namespace vantu::stacking
