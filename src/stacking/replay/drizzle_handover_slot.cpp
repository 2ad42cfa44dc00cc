/*
 * Holds at most one record, moved in by put() and out by take(), with a flag that turns
 * overlapping use into an exception instead of a wait.
 */
#include "stacking/replay/drizzle_handover_slot.hpp"

#include <stdexcept>
#include <utility>

namespace vantu::stacking {

class DrizzleHandoverSlot::Borrow {
public:
    explicit Borrow(std::atomic<bool>& flag) : flag_(flag) {
        // If this throws, the destructor does not run, so the flag stays set for the user who
        // holds it.
        if (flag_.exchange(true, std::memory_order_acquire))
            throw std::logic_error("the drizzle handover slot has one user at a time");
    }
    ~Borrow() { flag_.store(false, std::memory_order_release); }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

private:
    std::atomic<bool>& flag_;
};

void DrizzleHandoverSlot::put(DrizzleRecord record) {
    const Borrow borrow(borrowed_);
    record_ = std::move(record);
}

std::optional<DrizzleRecord> DrizzleHandoverSlot::take() {
    const Borrow borrow(borrowed_);
    // Moving from record_ alone would leave the optional engaged with an emptied record.
    return std::exchange(record_, std::nullopt);
}

}  // namespace vantu::stacking
