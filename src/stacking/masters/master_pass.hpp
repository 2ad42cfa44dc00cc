#pragma once

// One pass of a master build over a list of inputs: each file is read ahead on the reader
// thread and prepared on the calling thread, with the cancel poll and the progress hook asked
// once per input.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/function_ref.hpp"
#include "stacking/masters/master_input_preparation.hpp"

namespace vantu::stacking {

// Calls `use(index, prepared)` for every path in order, reporting (index, count, stage)
// before each input and (count, count, stage) at the end. Any failure, a preparation error
// included, ends the pass.
std::expected<void, StackError> run_master_pass(
    std::span<const std::filesystem::path> paths, const MasterPassContext& context, MasterStage stage,
    platform::FunctionRef<std::expected<void, StackError>(std::size_t, PreparedMasterInput&)> use);

}  // namespace vantu::stacking
