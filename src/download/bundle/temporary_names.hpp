#pragma once

// Temporary file names that are unique across the processes and threads sharing a cache: the
// process id and the next value of one process-wide counter.

#include <cstdint>
#include <string>

namespace vantu::download {

// "{pid}-{counter}", the counter drawn in one atomic step.
std::string process_unique_suffix();

}  // namespace vantu::download
