#pragma once

// Memory for large engine buffers: may fail (returns null) rather than end the process, and
// asks the kernel for huge pages on large blocks, so first writes fault far less often.
//
// Large blocks freed here are kept, a few at a time, and handed to the next large allocation
// they fit: a fresh block's pages must be cleared by the kernel on first touch, which for
// results made call after call costs more than the work that fills them.

#include <cstddef>

namespace vantu::platform {

// `bytes` of uninitialised memory aligned to 64 bytes (2 MiB for large blocks), or null. Free
// with free_buffer_memory.
void* allocate_buffer_memory(std::size_t bytes);

// The same, but a fresh block (not one kept for reuse) is first faulted in on the pool, so a
// serial first write meets mapped pages.
void* allocate_faulted_buffer_memory(std::size_t bytes);

// Frees memory from either allocator; a large block may be kept for reuse instead.
void free_buffer_memory(void* memory);

// Bytes of freed blocks kept for reuse (for tests of the keeping rules).
std::size_t kept_buffer_bytes();

}  // namespace vantu::platform
