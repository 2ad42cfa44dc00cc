/*
 * Applies the step between passes 1 and 2 to all records on the thread pool.
 */
#include "stacking/batch/leave_one_out.hpp"

#include "platform/thread_pool.hpp"

namespace vantu::stacking {

// Run once per record set: a second run would take the stored variance factors for the extremes'
// weights.
void estimate_bounds_parallel(std::span<PeerMoments> records, std::size_t chunk,
                              std::span<const double> max_square_expectation) {
    platform::parallel_for(records.size(), chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) estimate_sample_bounds(records[i], max_square_expectation);
    });
}

}  // namespace vantu::stacking
