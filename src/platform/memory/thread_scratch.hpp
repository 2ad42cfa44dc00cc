#pragma once

// Work memory that a thread keeps between calls. Bands that run one after another on a pool
// worker then reuse pages that are already mapped and in cache, where a fresh allocation of a
// few hundred KiB per band is mapped, faulted in and cleared by the kernel every time.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace vantu::platform {

// Declared thread_local at its one place of use. The memory is uninitialised and stays valid
// until the next take() on the same thread, so the holder must not run pool work meanwhile
// (a waiting thread may pick up another band that takes the same buffer).
template <class T>
class ThreadScratch {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

public:
    T* take(std::size_t count) {
        if (count > capacity_) {
            buffer_ = std::make_unique_for_overwrite<T[]>(count);
            capacity_ = count;
        }
        return buffer_.get();
    }

private:
    std::unique_ptr<T[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace vantu::platform
