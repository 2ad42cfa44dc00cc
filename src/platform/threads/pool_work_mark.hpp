#pragma once

// Marks the current thread as running pool work for as long as the mark lives; in_pool()
// reads it. Set by the pool facade's job wrappers only (oneTBB's own thread index stays set
// on a caller thread once it has used the pool, so it cannot tell).

namespace vantu::platform {

class PoolWorkMark {
public:
    PoolWorkMark();
    ~PoolWorkMark();
    PoolWorkMark(const PoolWorkMark&) = delete;
    PoolWorkMark& operator=(const PoolWorkMark&) = delete;
};

}  // namespace vantu::platform
