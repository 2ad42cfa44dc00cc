#pragma once

// The consumer loop of a dedicated thread: items arrive over a channel and each is applied to
// a running state, strictly one after another in arrival order; with a pool scope each runs
// as a pool job while this thread waits, so the work computes on the pool's threads.

#include <expected>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/progress.hpp"
#include "platform/threads/message_channel.hpp"
#include "platform/threads/pool_scope.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

// `operation(State, Item)` -> std::expected<State, StackError> gives the state back. Ends with
// the state when the channel closes, with the first error, or with "cancelled by the caller"
// when `cancel` asks to stop before an item (that item is dropped undone).
template <class State, class Item, class Operation>
std::expected<State, StackError> run_items_in_pool(platform::MessageReceiver<Item>& items, State state,
                                                   base::CancelPoll* cancel, platform::PoolScope* pool,
                                                   Operation& operation) {
    using Step = std::expected<State, StackError>;
    for (;;) {
        std::optional<Item> item;
        if (items.receive(item) == platform::MessageReceiver<Item>::Outcome::closed) return state;
        if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
        Step step = [&]() -> Step {
            if (pool == nullptr) return operation(std::move(state), std::move(*item));
            auto [sender, receiver] = platform::make_message_channel<TaskOutcome<Step>>(1);
            pool->start([&operation, input = std::pair<State, Item>(std::move(state), std::move(*item)),
                         sender = std::move(sender)]() mutable noexcept {
                auto work = [&] { return operation(std::move(input.first), std::move(input.second)); };
                sender.send(run_capturing<Step>(work));
            });
            std::optional<TaskOutcome<Step>> outcome;
            if (receiver.receive(outcome) == platform::MessageReceiver<TaskOutcome<Step>>::Outcome::closed)
                throw std::logic_error("work in the pool always reports its outcome");
            return outcome->take();
        }();
        if (!step) return std::unexpected(std::move(step.error()));
        state = std::move(*step);
    }
}

}  // namespace vantu::stacking
