#pragma once

// Memory for large engine buffers: may fail (returns null) rather than end the process, and
// asks the kernel for huge pages on large blocks, so first writes fault far less often.

#include <cstddef>

namespace vantu::platform {

// `bytes` of uninitialised memory aligned to 64 bytes, or null. Free with free_buffer_memory.
void* allocate_buffer_memory(std::size_t bytes);

// The same, but a large block is aligned to 64 bytes only, so that glibc's heap can hand a
// block freed moments before out again with its pages still mapped (its mapping threshold
// follows the sizes freed); with huge-page alignment every such block is a fresh mapping
// whose pages the kernel clears on first touch. For results made call after call.
void* allocate_reused_buffer_memory(std::size_t bytes);

// Frees memory from either allocator.
void free_buffer_memory(void* memory);

// While one lives on a thread, the last large block that thread frees is kept and handed to
// its next allocation of about the same size, rather than fresh pages the kernel must clear
// again: for loops that decode one file after another of one size. The kept block is freed
// when the outermost one goes.
class ScopedBlockReuse {
public:
    ScopedBlockReuse();
    ~ScopedBlockReuse();
    ScopedBlockReuse(const ScopedBlockReuse&) = delete;
    ScopedBlockReuse& operator=(const ScopedBlockReuse&) = delete;
};

}  // namespace vantu::platform
