#pragma once

// The warm-up of a read ahead: reading files through once fills the operating system's file
// cache, so that pool workers reading them next spend less time blocked on the disk.

#include <filesystem>
#include <vector>

namespace vantu::stacking {

// Reads each file from start to end through one 1 MiB buffer and discards the data. A file
// that cannot be opened is skipped, a read error ends that file; nothing is reported.
void prefetch_files(const std::vector<std::filesystem::path>& paths) noexcept;

}  // namespace vantu::stacking
