#pragma once

// How a child's end is written in messages: "exit code: 3", "exit code: 0xc0000005" for a code
// with bit 31 set, "signal 9" for a death by signal.

#include <cstdint>
#include <string>

#include "platform/child_process/child_process.hpp"

namespace vantu::stacking {

std::string exit_code_text(std::uint32_t code);
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace vantu::stacking
