/*
 * Turns a digest into a held file lock: the lock folder is made if absent, the digest's file is
 * opened once, and that one handle is tried again and again until it is taken, a try fails or the
 * caller cancels.
 */
#include "download/bundle/object_lock.hpp"

#include <chrono>
#include <thread>

namespace vantu::download {
namespace {

constexpr auto lock_retry_interval = std::chrono::milliseconds(50);

}  // namespace

std::expected<platform::FileLock, DownloadError> acquire_object_lock(const CatalogFetchConfig& config,
                                                                     std::string_view sha256) {
    const std::filesystem::path folder = config.cache_root / "locks";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(io_error("create directory", folder, error));
    const std::filesystem::path path = folder / (std::string(sha256) + ".lock");
    auto lock = platform::FileLock::open(path);
    if (!lock) return std::unexpected(io_error("lock", path, lock.error()));
    for (;;) {
        auto taken = lock->try_lock();
        if (!taken) return std::unexpected(io_error("lock", path, taken.error()));
        if (*taken) return std::move(*lock);
        // Asked only after a failed try, so a free lock is taken even with a stop pending, and a
        // waiting caller sees the stop once its current sleep ends.
        if (config.cancel.should_stop())
            return std::unexpected(io_error("lock", path, std::make_error_code(std::errc::operation_canceled)));
        std::this_thread::sleep_for(lock_retry_interval);
    }
}

}  // namespace vantu::download
