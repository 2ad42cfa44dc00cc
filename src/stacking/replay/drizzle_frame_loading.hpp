#pragma once

// Admitted frames as the drizzle of a reintegration takes them: the calibrated source pixels
// read again (not demosaiced, not resampled), with the frame's normalization, weights and the
// integration's codes, dropped through the frame's recorded registration.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/replay/drizzle_handover_slot.hpp"
#include "stacking/replay/drizzle_worker.hpp"
#include "stacking/replay/replay_context.hpp"
#include "stacking/sample_outcome_codes.hpp"

namespace vantu::stacking {

struct DrizzleWorkItem {
    std::size_t frame = 0;  // ledger position
    SourceFrame source;
    NormalizationMap normalization;
    std::vector<float> weights;  // per channel
    SampleOutcomeCodes codes;    // of the registered frame
};

// Frame `frame` read again from its source (which must be unchanged) and calibrated with the
// set it was stacked with.
std::expected<SourceFrame, StackError> open_drizzle_frame_task(const ReplayContext& context, std::size_t frame);

// 1.0 per channel of the stack without a weights table, else a copy of the frame's list.
std::vector<float> frame_drizzle_weights(const LiveStack& stack,
                                         const std::optional<std::vector<std::vector<float>>>& weights,
                                         std::size_t frame);

// Every item dropped onto the accumulator through its frame's recorded registration, keeping
// only samples coded integrated; one call, so a refused item adds nothing of the batch.
std::expected<void, StackError> drizzle_frame_rows_job(DrizzleAccumulator& accumulator, const LiveStack& stack,
                                                       std::span<const DrizzleWorkItem> items);

// Frame `frame`'s job after its final pass, sent to the worker: its source pixels from the
// slot when it holds them, else read now; its refitted map ("a frame reached the drizzle
// without its normalization" when the refit has none) or its recorded one; its weights.
std::expected<void, StackError> drizzle_replayed_frame(const ReplayContext& context,
                                                       const std::optional<std::vector<std::vector<float>>>& weights,
                                                       DrizzleHandoverSlot& slot, DrizzleWorker& worker,
                                                       std::size_t frame, SampleOutcomeCodes codes);

}  // namespace vantu::stacking
