#pragma once

// Memory for large engine buffers: may fail (returns null) rather than end the process, and
// asks the kernel for huge pages on large blocks, so first writes fault far less often.

#include <cstddef>

namespace vantu::platform {

// `bytes` of uninitialised memory aligned to 64 bytes, or null. Free with free_buffer_memory.
void* allocate_buffer_memory(std::size_t bytes);

void free_buffer_memory(void* memory);

}  // namespace vantu::platform
