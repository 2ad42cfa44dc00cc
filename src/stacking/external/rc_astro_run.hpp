#pragma once

// Running one tool of the RC Astro program on an image file.

#include <chrono>
#include <expected>
#include <filesystem>

#include "base/progress.hpp"
#include "stacking/external/rc_astro_location.hpp"
#include "stacking/external/rc_astro_request.hpp"
#include "stacking/external/rc_astro_schema.hpp"
#include "stacking/external/rc_astro_schema_request.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Checks the request against `schema` (read for the same tool), starts the program with
// standard input from the null device, forwards the progress events it prints, polls `cancel`
// after every line and at least every half second, and kills a child that prints no line for
// longer than `silence_limit`. The control flow stays on the calling thread; both pipes are
// read by threads of their own. No child outlives a failed run. The runner never deletes or
// moves files.
std::expected<RcAstroRunOutput, StackError> run_rc_astro_tool(const RcAstroLocation& location,
                                                              const RcAstroSchema& schema,
                                                              const RcAstroRequest& request,
                                                              const std::filesystem::path& input,
                                                              const std::filesystem::path& output,
                                                              base::CancelPoll& cancel,
                                                              base::FractionProgress& progress,
                                                              std::chrono::seconds silence_limit = rc_astro_time_limit);

}  // namespace vantu::stacking
