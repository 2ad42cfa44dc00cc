#pragma once

// Ownership of reintegration scratch directories across processes. The owner holds an
// exclusive flock on its directory for as long as it lives (forked children share it); a
// directory whose named owner process is gone and whose lock nobody holds was left by a killed
// run, and the next run in the same parent folder removes it.

#include <filesystem>
#include <string_view>

#include "platform/child_process/unique_fd.hpp"

namespace vantu::stacking {

// The open, locked directory; empty when it cannot be opened or locked (the directory then
// counts as its owner's for as long as that process lives).
platform::UniqueFd hold_scratch_directory(const std::filesystem::path& directory);

// Removes the directories in `parent` named `prefix`, a process id, "-" and six characters,
// whose process is gone and whose lock is free, with the store files in them ("frame-{i}" and
// "staged-{k}", ".f32" or ".samples"). Links are never followed; a directory that holds
// anything else, or is not ours, is left. Failures are ignored.
void remove_abandoned_scratch_directories(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace vantu::stacking
