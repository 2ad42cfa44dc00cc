#pragma once

// A channel from one sender to one receiver, each end a handle of its own. Unbounded, the
// sender never waits; with a capacity, a send waits for room. The receiver waits for the next
// message with or without a time limit. Dropping the sender closes the channel (the receiver
// still gets what was sent first); dropping the receiver makes further sends fail, so a
// producer thread learns that nobody listens.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <limits>
#include <utility>

namespace vantu::platform {

// A capacity is at least 1.
inline constexpr std::size_t unbounded_channel = std::numeric_limits<std::size_t>::max();

template <class Message>
class MessageChannelState {
public:
    explicit MessageChannelState(std::size_t capacity) : capacity_(capacity) {}

    bool send(Message message) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return receiver_dropped_ || queue_.size() < capacity_; });
            if (receiver_dropped_) return false;
            queue_.push_back(std::move(message));
        }
        arrived_.notify_one();
        return true;
    }

    // `failure`: the sender ended by an exception, rethrown to the receiver after the queue.
    void close(std::exception_ptr failure) {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            failure_ = std::move(failure);
        }
        arrived_.notify_one();
    }

    void drop_receiver() {
        {
            const std::lock_guard lock(mutex_);
            receiver_dropped_ = true;
            queue_.clear();
        }
        room_.notify_all();
    }

    enum class Outcome { message, timed_out, closed };

    Outcome receive_for(std::chrono::nanoseconds timeout, std::optional<Message>& message) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
        return take(lock, message);
    }

    Outcome receive(std::optional<Message>& message) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return !queue_.empty() || closed_; });
        return take(lock, message);
    }

private:
    Outcome take(std::unique_lock<std::mutex>& lock, std::optional<Message>& message) {
        if (!queue_.empty()) {
            message.emplace(std::move(queue_.front()));
            queue_.pop_front();
            lock.unlock();
            room_.notify_one();
            return Outcome::message;
        }
        if (!closed_) return Outcome::timed_out;
        if (failure_) std::rethrow_exception(failure_);
        return Outcome::closed;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable room_;
    const std::size_t capacity_;
    std::deque<Message> queue_;
    bool closed_ = false;
    bool receiver_dropped_ = false;
    std::exception_ptr failure_;
};

template <class Message>
class MessageSender {
public:
    explicit MessageSender(std::shared_ptr<MessageChannelState<Message>> state) : state_(std::move(state)) {}
    MessageSender(MessageSender&&) noexcept = default;
    MessageSender& operator=(MessageSender&&) = delete;
    ~MessageSender() {
        if (state_) state_->close(std::move(failure_));
    }

    // False once the receiver is gone. Waits for room in a bounded channel.
    bool send(Message message) { return state_->send(std::move(message)); }
    // Passes the exception on to the receiver when this sender is dropped.
    void fail(std::exception_ptr failure) { failure_ = std::move(failure); }

private:
    std::shared_ptr<MessageChannelState<Message>> state_;
    std::exception_ptr failure_;
};

template <class Message>
class MessageReceiver {
public:
    using Outcome = typename MessageChannelState<Message>::Outcome;

    explicit MessageReceiver(std::shared_ptr<MessageChannelState<Message>> state) : state_(std::move(state)) {}
    MessageReceiver(MessageReceiver&&) noexcept = default;
    MessageReceiver& operator=(MessageReceiver&&) = delete;
    ~MessageReceiver() {
        if (state_) state_->drop_receiver();
    }

    // The next message, or why there is none: nothing within `timeout` (zero: a look without
    // waiting), or the channel closed and drained. A sender's failure is rethrown here once
    // the channel is drained.
    Outcome receive_for(std::chrono::nanoseconds timeout, std::optional<Message>& message) {
        return state_->receive_for(timeout, message);
    }

    // As receive_for without a time limit: a message or closed.
    Outcome receive(std::optional<Message>& message) { return state_->receive(message); }

private:
    std::shared_ptr<MessageChannelState<Message>> state_;
};

template <class Message>
std::pair<MessageSender<Message>, MessageReceiver<Message>> make_message_channel(
    std::size_t capacity = unbounded_channel) {
    auto state = std::make_shared<MessageChannelState<Message>>(capacity);
    return {MessageSender<Message>(state), MessageReceiver<Message>(state)};
}

}  // namespace vantu::platform
