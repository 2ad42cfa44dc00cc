#pragma once

// The chunk driver of batch integration: every frame is read again for each of the three
// passes and never held together with another; each pass runs over the frame in parallel
// chunks of 1024 samples (1024 pixels under colour weights). The frame hash taken in the
// first pass shows later reads unchanged.

#include <cstddef>
#include <expected>
#include <vector>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/batch/frame_weight_table.hpp"
#include "stacking/sample_outcome_codes.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Where the frames of the passes come from: frame `frame` (0-based) for pass 0, 1 or 2,
// registered and normalized, `shape.samples()` samples.
class BatchFrameReader {
public:
    virtual std::expected<base::Buffer<float>, StackError> read_frame(std::size_t pass, std::size_t frame,
                                                                     const BatchShape& shape) = 0;

protected:
    ~BatchFrameReader() = default;
};

// Receives each frame's verdict codes after its final pass, in frame order (the drizzle).
class FrameCodeSink {
public:
    virtual std::expected<void, StackError> take_codes(std::size_t frame, SampleOutcomeCodes codes) = 0;

protected:
    ~FrameCodeSink() = default;
};

// `first_frame` is frame 0 as the caller already read it for pass 0. The accumulators keep
// weight sums unless the table is unit. Options are validated by the caller.
std::expected<BatchIntegration, StackError> integrate_batch_chunks(const BatchStackOptions& options,
                                                                   const FrameWeightTable& weights, BatchShape shape,
                                                                   base::Buffer<float> first_frame,
                                                                   BatchFrameReader& reader, FrameCodeSink* codes);

// A frame read again for `pass`, or "registered frame {} changed between batch passes" when its
// fingerprint (hash XOR sample count) differs from the one of the first pass.
std::expected<base::Buffer<float>, StackError> reread_frame_for_batch_pass(BatchFrameReader& reader, std::size_t pass,
                                                                          std::size_t frame, const BatchShape& shape,
                                                                          std::uint64_t fingerprint);

std::uint64_t frame_fingerprint(std::span<const float> samples);

}  // namespace vantu::stacking
