#include "platform/memory/streaming_copy.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantu::platform {

void copy_floats_streaming(float* target, const float* source, std::size_t count) {
    constexpr std::size_t vector_bytes = 16;
    constexpr std::size_t lanes = vector_bytes / sizeof(float);
    // Ordinary stores up to the target's first vector boundary and after its last one.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(target) % vector_bytes;
    const std::size_t head = std::min(count, (vector_bytes - misalignment) % vector_bytes / sizeof(float));
    std::memcpy(target, source, head * sizeof(float));
    std::size_t i = head;
    for (; i + lanes <= count; i += lanes) _mm_stream_ps(target + i, _mm_loadu_ps(source + i));
    std::memcpy(target + i, source + i, (count - i) * sizeof(float));
    // Streamed stores are not ordered with later ones until a fence.
    _mm_sfence();
}

}  // namespace vantu::platform
