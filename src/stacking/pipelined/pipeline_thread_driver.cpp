#include <atomic>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/threads/message_channel.hpp"
#include "platform/threads/thread_scope.hpp"
#include "stacking/pipelined/pipeline_drivers.hpp"

namespace vantu::stacking {
namespace {

// Worker k: paths k, k + workers, ... in order, each result sent as soon as the previous one
// was taken, so a worker holds at most one frame waiting and one in preparation.
void run_pipeline_worker(const PipelineInputs& inputs, std::size_t first, const std::atomic<bool>& stop,
                         platform::MessageSender<PipelinedFrame>& results) {
    for (std::size_t index = first; index < inputs.paths.size() && !stop.load(); index += inputs.workers) {
        const std::filesystem::path& path = inputs.paths[index];
        PipelinedFrame frame = inputs.keys[index]
                                   ? read_and_prepare_frame(path, inputs.preparation, inputs.normalized_full_scale)
                                   : repeated_path_frame(path);
        if (!results.send(std::move(frame))) return;  // the driver stopped listening
    }
}

}  // namespace

void push_paths_on_threads(const PipelineInputs& inputs, PathAdmission admit) {
    std::atomic<bool> stop = false;
    platform::ThreadScope workers;
    // Dropped before the scope closes, so that a worker waiting for room gives up.
    std::vector<platform::MessageReceiver<PipelinedFrame>> results;
    results.reserve(inputs.workers);
    for (std::size_t k = 0; k < inputs.workers; ++k) {
        auto [sender, receiver] = platform::make_message_channel<PipelinedFrame>(1);
        results.push_back(std::move(receiver));
        workers.spawn([&inputs, &stop, k, sender = std::move(sender)]() mutable {
            // Closing the channel at the end, also by a fault, tells the driver no more comes.
            platform::MessageSender<PipelinedFrame> own = std::move(sender);
            run_pipeline_worker(inputs, k, stop, own);
        });
    }
    using Outcome = platform::MessageReceiver<PipelinedFrame>::Outcome;
    const std::size_t count = inputs.paths.size();
    std::size_t handled = 0;
    bool admitting = true;
    for (; admitting && handled < count; ++handled) {
        std::optional<PipelinedFrame> frame;
        // Closed early only when its worker ended by a fault, which the scope reports.
        if (results[handled % inputs.workers].receive(frame) == Outcome::closed) break;
        admitting = admit(handled, std::move(*frame));
    }
    stop = true;
    results.clear();
    workers.close();
    if (admitting && handled < count) throw std::logic_error("a started task always reports its outcome");
}

}  // namespace vantu::stacking
