#pragma once

// A value of the read-only scene built once, by the first drawer that needs it; other threads
// wait for the build. A copy holds the same value when it was already built.

#include <atomic>
#include <memory>
#include <mutex>

namespace vantu::parallax {

template <class T>
class OnceBuilt {
public:
    OnceBuilt() = default;
    OnceBuilt(const OnceBuilt& other) {
        if (const T* value = other.built()) get([&] { return *value; });
    }
    OnceBuilt& operator=(const OnceBuilt& other) {
        if (this != &other) {
            OnceBuilt copy(other);
            state_ = std::move(copy.state_);
        }
        return *this;
    }
    OnceBuilt(OnceBuilt&&) noexcept = default;
    OnceBuilt& operator=(OnceBuilt&&) noexcept = default;

    // Builds the value with `build` on first use; every caller sees the finished value.
    template <class Build>
    const T& get(Build&& build) const {
        // Drawers ask once per star and band: the built value skips the once-flag's call.
        if (const T* value = built()) return *value;
        std::call_once(state_->once, [&] {
            state_->value = build();
            state_->built.store(true, std::memory_order_release);
        });
        return state_->value;
    }
    // The value when already built, else none.
    const T* built() const { return state_->built.load(std::memory_order_acquire) ? &state_->value : nullptr; }

private:
    struct State {
        std::once_flag once;
        T value;
        std::atomic<bool> built{false};
    };
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace vantu::parallax
