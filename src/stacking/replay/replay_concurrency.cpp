/*
 * Works out read counts by integer arithmetic on its arguments alone.
 */
#include "stacking/replay/replay_concurrency.hpp"

#include <algorithm>

namespace vantu::stacking {

std::size_t replay_read_ahead_limit(std::size_t pool_threads) {
    return pool_threads < 12 ? 1 : std::min<std::size_t>(pool_threads / 6, 2);
}

std::size_t reread_worker_count(std::size_t pool_threads, std::uint64_t band_budget_bytes,
                                std::uint64_t samples_per_frame) {
    const std::size_t least = replay_read_ahead_limit(pool_threads);
    std::uint64_t frame_bytes;
    if (__builtin_mul_overflow(samples_per_frame, std::uint64_t{4}, &frame_bytes)) return least;
    // For 24,000,000 samples a frame takes 96,000,000 bytes, so half of a 1,000,000,000-byte
    // budget fits 5, cut to 4 below. The `max` avoids dividing by zero for an empty frame.
    const std::uint64_t fit = (band_budget_bytes / 2) / std::max<std::uint64_t>(frame_bytes, 1);
    return fit < least ? least : static_cast<std::size_t>(std::min<std::uint64_t>(fit, 4));
}

}  // namespace vantu::stacking
