// The handover slot: one record, replaced by a newer one, emptied by a take.
#include "stacking/replay/drizzle_handover_slot.hpp"
#include "../sample_buffer.hpp"

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

DrizzleRecord record(std::size_t frame) {
    return {frame, SourceFrame{*new_stack_image(1, 1, 1, samples_of({static_cast<float>(frame)})), {}, {}, {}, {}, {}}};
}

TEST(DrizzleHandoverSlot, HoldsTheLatestRecordUntilTaken) {
    DrizzleHandoverSlot slot;
    EXPECT_FALSE(slot.take());
    slot.put(record(3));
    slot.put(record(4));
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->frame, 4u);
    EXPECT_EQ(taken->source.image.samples()[0], 4.0f);
    EXPECT_FALSE(slot.take());
}

}  // namespace
}  // namespace vantu::stacking
