#pragma once

// Where the band drivers read frames from: rows of one frame, registered and normalized.
// Called for different frames at once from pool threads.

#include <cstddef>
#include <expected>
#include <span>

#include "stacking/stack_error.hpp"

namespace vantu::stacking {

class BandSource {
public:
    // Fills `samples` (whole rows) with frame `frame` from row `first_row` on.
    virtual std::expected<void, StackError> read_rows(std::size_t frame, std::size_t first_row,
                                                      std::span<float> samples) = 0;

protected:
    ~BandSource() = default;
};

}  // namespace vantu::stacking
