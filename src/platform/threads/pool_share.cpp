/*
 * Runs work inside a oneTBB arena of its own, whose thread count is clamped to 1 through 1024, so
 * a request for 0 still gets one.
 */
#include "platform/threads/pool_share.hpp"

#include <algorithm>

#include <tbb/task_arena.h>

namespace vantu::platform {

class PoolShareArena {
public:
    explicit PoolShareArena(int threads) : arena(threads) {}
    tbb::task_arena arena;
};

PoolShare::PoolShare(std::size_t threads)
    : arena_(std::make_unique<PoolShareArena>(static_cast<int>(std::clamp<std::size_t>(threads, 1, 1024)))) {}

PoolShare::~PoolShare() = default;

void PoolShare::run(FunctionRef<void()> work) {
    arena_->arena.execute([&] { work(); });
}

}  // namespace vantu::platform
