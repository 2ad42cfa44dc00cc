/*
 * Hands out calibration sets by source index, borrowing the current one from the stack and serving
 * earlier ones from a short list that is filled on a miss.
 */
#include "stacking/replay/replay_calibration_cache.hpp"

#include <stdexcept>

#include "base/result.hpp"
#include "stacking/calibration_masters/master_loading.hpp"

namespace vantu::stacking {

std::expected<std::shared_ptr<const CalibrationSet>, StackError> ReplayCalibrationCache::load(const LiveStack& stack,
                                                                                             std::uint32_t source) {
    const std::size_t sources = stack.calibration_sources.size();
    // Owns nothing: the stack outlives every replay.
    if (sources == 0 || source == sources - 1) return std::shared_ptr<const CalibrationSet>(std::shared_ptr<void>(), &stack.calibration);
    if (source >= sources) throw std::logic_error("an admitted frame names a calibration source the stack does not have");
    const CalibrationSource& paths = stack.calibration_sources[source];
    if (!paths) return std::unexpected(StackError::stacking("calibration masters are no longer available"));

    // Held during the load as well, so a second thread wanting the same set waits and then finds
    // it in the list instead of loading it again.
    std::lock_guard held(lock_);
    for (const auto& [index, set] : sets_)
        if (index == source) return set;
    CalibrationSet loaded =
        VANTU_TRY(load_calibration_masters(paths->bias, paths->dark, paths->flat, paths->dark_exposure_override));
    auto shared = std::make_shared<const CalibrationSet>(std::move(loaded));
    // Drops the set loaded first, as a hit does not reorder the list: with 0 and 1 kept, loading 2
    // drops 0 even if it was just used. Callers still holding it keep it alive.
    if (sets_.size() == kept_sets) sets_.pop_front();
    sets_.emplace_back(source, shared);
    return shared;
}

}  // namespace vantu::stacking
