/*
 * Runs reader output through preparation and the caller's callback, then returns the sample memory
 * to the reader. An early return destroys the reader, which joins its thread and so may wait for a
 * decode in progress.
 */
#include "stacking/masters/master_pass.hpp"

#include <vector>

#include "stacking/masters/master_input_reader.hpp"

namespace vantu::stacking {

std::expected<void, StackError> run_master_pass(
    std::span<const std::filesystem::path> paths, const MasterPassContext& context, MasterStage stage,
    platform::FunctionRef<std::expected<void, StackError>(std::size_t, PreparedMasterInput&)> use) {
    const auto reader = spawn_master_input_reader(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (cancel_requested(context.request)) return std::unexpected(StackError::cancelled());
        report_master_progress(context.request, i, paths.size(), stage);
        PreparedMasterInput prepared =
            VANTU_TRY(prepare_master_input(paths[i], reader->take(), context));
        VANTU_TRY(use(i, prepared));
        // Must follow `use`: the samples leave `prepared` here and may be overwritten by a later
        // file.
        reader->recycle(std::move(prepared.image).take_samples());
    }
    report_master_progress(context.request, paths.size(), paths.size(), stage);
    return {};
}

}  // namespace vantu::stacking
