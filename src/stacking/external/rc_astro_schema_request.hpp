#pragma once

// Asking the RC Astro program for one tool's schema: `rc-astro <tool> --json`.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/progress.hpp"
#include "stacking/external/rc_astro_schema.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// How often a wait on the program wakes to poll for cancellation.
inline constexpr std::chrono::milliseconds rc_astro_poll_interval{500};
// How long the program may take to answer a schema request, or stay silent during a run.
inline constexpr std::chrono::seconds rc_astro_time_limit{600};

// Runs the request with both pipes read at once; `cancel` is polled at every wake (Ctrl-C
// included) and a request running past `time_limit` is killed. Errors are the external-tool
// error for `tool`, or the cancelled error.
std::expected<RcAstroSchema, StackError> read_rc_astro_schema(const std::filesystem::path& executable,
                                                              std::string_view tool, base::CancelPoll& cancel,
                                                              std::chrono::seconds time_limit = rc_astro_time_limit);

}  // namespace vantu::stacking
