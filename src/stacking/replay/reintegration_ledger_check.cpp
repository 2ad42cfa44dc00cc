/*
 * Compares the ledger's size with the accepted count, then tests each record's source and
 * calibration in order, stopping at the first refusal.
 */
#include "stacking/replay/reintegration_ledger_check.hpp"

#include <stdexcept>

namespace vantu::stacking {

std::optional<std::string> check_ledger_for_reintegration(const LiveStack& stack) {
    if (stack.ledger.size() != stack.accepted_frames)
        return "this stack was resumed from a context saved before admitted frames were recorded; rebuild it to "
               "reintegrate";
    const std::size_t sources = stack.calibration_sources.size();
    // With three sources the current one is 2: a frame naming 2 passes at once, one naming 0 or 1
    // needs master paths in that entry, and one naming 3 throws. Without sources only index 0
    // passes. The current set needs no paths, as the stack still holds it.
    const std::size_t current = sources == 0 ? 0 : sources - 1;
    for (std::size_t k = 0; k < stack.ledger.size(); ++k) {
        const AdmittedFrameRecord& record = stack.ledger[k];
        const std::string number = std::to_string(k + 1);
        if (!record.source) return "admitted frame " + number + " was supplied as pixels rather than read from a file";
        if (record.calibration_source == current) continue;
        if (record.calibration_source >= sources)
            throw std::logic_error("an admitted frame names a calibration source the stack does not have");
        if (!stack.calibration_sources[record.calibration_source])
            return "admitted frame " + number +
                   " was calibrated with masters supplied in memory that have since been replaced";
    }
    return std::nullopt;
}

}  // namespace vantu::stacking
