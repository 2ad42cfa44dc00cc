#pragma once

// The lock of a satellite cache directory: ".celestrak-active.lock", one per directory whatever
// the provider. Readers hold it shared; downloaders, writers and pruners exclusive. Every
// acquisition opens its own handle, so it orders the calls of one process as well as processes.

#include <expected>
#include <filesystem>

#include "base/progress.hpp"
#include "platform/files/file_lock.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

// Held until dropped; there is no other way to release it.
struct SatelliteCacheLock {
    platform::FileLock file;
    platform::LockMode mode;
};

// Creates `dir` with its parents, opens the lock file (never through a symbolic link) and
// waits for the lock without a time limit, asking `cancel` between tries.
std::expected<SatelliteCacheLock, SatelliteError> lock_satellite_cache(const std::filesystem::path& dir,
                                                                       platform::LockMode mode,
                                                                       base::CancelPoll& cancel);

}  // namespace vantu::satellites::cache
