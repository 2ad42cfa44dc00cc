#pragma once

// Admitted frames as the integration passes of a reintegration read them: on the reference
// grid and normalized with the map the reintegration applies.

#include <cstddef>
#include <expected>

#include "stacking/replay/pass_frame_reader.hpp"
#include "stacking/replay/replay_context.hpp"

namespace vantu::stacking {

// From the store when it holds the frame (written into it when prepared from the source),
// except for photosite stacks, which always start from the source. With a refit, a frame
// not fitted yet is fitted from its own background samples now.
std::expected<StackImage, StackError> load_pass_frame(const ReplayContext& context, std::size_t frame);

// The reintegration's frames for the pass reader; a drizzled reintegration builds on them.
class ReintegrationPassFrames : public PassFrames {
public:
    explicit ReintegrationPassFrames(const ReplayContext& context) : context_(context) {}

    void warm_calibration(std::size_t frame) override;
    std::vector<std::filesystem::path> source_files(const PassPlanEntry& entry) override;
    std::move_only_function<PassFrame()> frame_task(const PassPlanEntry& entry) override;

protected:
    const ReplayContext& context_;
};

}  // namespace vantu::stacking
