/*
 * Waits for a cache directory's lock by polling. The directory is created if needed, the lock file
 * is opened once, and the same handle is tried again until the lock is taken, an error occurs or
 * the caller cancels. Trouble with the directory or with opening the file becomes a Read error,
 * while a failed try and a cancellation become CacheLock errors.
 */
#include "satellites/cache/cache_lock.hpp"

#include <chrono>
#include <thread>

#include "satellites/cache/cache_file_names.hpp"

namespace vantu::satellites::cache {
namespace {

constexpr auto lock_retry_interval = std::chrono::milliseconds(50);

SatelliteError read_error(const std::filesystem::path& path, const std::error_code& error) {
    return SatelliteError{SatelliteError::Read{path, error.message()}};
}

SatelliteError lock_error(std::string message) { return SatelliteError{SatelliteError::CacheLock{std::move(message)}}; }

}  // namespace

std::expected<SatelliteCacheLock, SatelliteError> lock_satellite_cache(const std::filesystem::path& dir,
                                                                       platform::LockMode mode,
                                                                       base::CancelPoll& cancel) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return std::unexpected(read_error(dir, error));
    const std::filesystem::path path = dir / lock_file_name;
    auto file = platform::FileLock::open(path, platform::LockFileLinks::refuse);
    if (!file) return std::unexpected(read_error(path, file.error()));
    for (;;) {
        auto taken = file->try_lock(mode);
        if (!taken) return std::unexpected(lock_error(taken.error().message()));
        if (*taken) return SatelliteCacheLock{std::move(*file), mode};
        // Asked only after a try that found the lock held, so a free lock is taken even if the
        // caller has already cancelled.
        if (cancel.should_stop()) return std::unexpected(lock_error("cancelled by the caller"));
        std::this_thread::sleep_for(lock_retry_interval);
    }
}

}  // namespace vantu::satellites::cache
