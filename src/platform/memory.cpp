/*
 * Allocates aligned buffers and can pass a freed large block straight to a later request. The
 * reuse goes through one thread-local slot, filled on free and emptied on allocation while a
 * ScopedBlockReuse lives on the thread. Being per thread, the slot needs no lock, but a block
 * freed on another thread does not reach it.
 */
#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/huge_pages.hpp"

namespace vantu::platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;

struct KeptBlock {
    int scopes = 0;  // ScopedBlockReuse objects alive on this thread
    void* memory = nullptr;
};

thread_local KeptBlock kept;

// The kept block when it is aligned for and holds `rounded` bytes without wasting half.
void* take_kept_block(std::size_t rounded, std::size_t alignment) {
    void* memory = kept.memory;
    // The slot may hold a block from allocate_reused_buffer_memory, which promises 64-byte
    // alignment only.
    if (memory == nullptr || reinterpret_cast<std::uintptr_t>(memory) % alignment != 0) return nullptr;
    const std::size_t usable = malloc_usable_size(memory);
    // For a 6 MiB request a 10 MiB block will do, while one of 16 MiB is refused because its half,
    // 8 MiB, exceeds the request.
    if (usable < rounded || usable / 2 > rounded) return nullptr;
    // The caller owns the block from here; left in the slot, it could be freed while in use.
    kept.memory = nullptr;
    return memory;
}
}  // namespace

void* allocate_buffer_memory(std::size_t bytes) {
    const std::size_t alignment = bytes >= 2 * kHugePage ? kHugePage : kCacheLine;
    // Refused before the rounding below can wrap around to a small size.
    if (bytes > SIZE_MAX - alignment) return nullptr;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (alignment == kHugePage && kept.scopes > 0)
        if (void* reused = take_kept_block(rounded, alignment)) return reused;
    void* memory = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    // Only advice: without transparent huge pages the block simply stays in small pages.
    if (memory != nullptr && alignment == kHugePage) ::madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
}

void* allocate_reused_buffer_memory(std::size_t bytes) {
    if (bytes > SIZE_MAX - kCacheLine) return nullptr;
    const std::size_t rounded = (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
    void* memory = std::aligned_alloc(kCacheLine, rounded == 0 ? kCacheLine : rounded);
    if (memory != nullptr) advise_huge_pages(memory, rounded);
    return memory;
}

void free_buffer_memory(void* memory) {
    if (memory != nullptr && kept.scopes > 0 && malloc_usable_size(memory) >= 2 * kHugePage) {
        // There is room for one block, so the earlier one is freed first; on an empty slot this
        // frees null, which does nothing.
        std::free(kept.memory);
        kept.memory = memory;
        return;
    }
    std::free(memory);
}

ScopedBlockReuse::ScopedBlockReuse() { ++kept.scopes; }

ScopedBlockReuse::~ScopedBlockReuse() {
    if (--kept.scopes > 0) return;
    std::free(kept.memory);
    kept.memory = nullptr;
}

}  // namespace vantu::platform
