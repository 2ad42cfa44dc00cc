#pragma once

// How many admitted frames a reintegration reads at once: pure functions of the pool size,
// the band budget and the frame size, so the decisions can be checked for any machine.

#include <cstddef>
#include <cstdint>

namespace vantu::stacking {

// Frames read ahead of the integration: 1 on pools of fewer than 12 threads, else 2.
std::size_t replay_read_ahead_limit(std::size_t pool_threads);

// Frames re-read at once: as many as half the band budget holds, at least the read-ahead
// limit and at most 4.
std::size_t reread_worker_count(std::size_t pool_threads, std::uint64_t band_budget_bytes,
                                std::uint64_t samples_per_frame);

}  // namespace vantu::stacking
