#pragma once

// The one-record cell through which the final pass of a drizzled reintegration hands a
// frame's calibrated source pixels, read with the pass, to the frame's drizzle job. Both ends
// run on the pass's thread; a second user while one holds it is a fault of the caller.

#include <atomic>
#include <cstddef>
#include <optional>

#include "stacking/frames/source_frame.hpp"

namespace vantu::stacking {

struct DrizzleRecord {
    std::size_t frame = 0;
    SourceFrame source;
};

class DrizzleHandoverSlot {
public:
    // A new record replaces the one held.
    void put(DrizzleRecord record);
    // The record held, leaving the slot empty.
    std::optional<DrizzleRecord> take();

private:
    class Borrow;
    std::atomic<bool> borrowed_ = false;
    std::optional<DrizzleRecord> record_;
};

}  // namespace vantu::stacking
