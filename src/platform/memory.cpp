#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/huge_pages.hpp"

namespace vantu::platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;
}  // namespace

void* allocate_buffer_memory(std::size_t bytes) {
    const std::size_t alignment = bytes >= 2 * kHugePage ? kHugePage : kCacheLine;
    if (bytes > SIZE_MAX - alignment) return nullptr;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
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

void free_buffer_memory(void* memory) { std::free(memory); }

}  // namespace vantu::platform
