/*
 * Prepares large buffers and fills them in parallel. Advice has to come before faulting in, as
 * reserved_large_vector does it, because pages touched earlier are already mapped small. Both pool
 * functions cut their range into pieces that do not overlap, so the workers need no lock.
 */
#include "platform/memory/huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "platform/threads/thread_pool.hpp"

namespace vantu::platform {

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    if (data == nullptr || bytes < 2 * huge_page) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge_page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Writes a zero into each page it touches, so it is for fresh memory only: contents already there
// would be damaged.
void fault_in_on_pool(void* data, std::size_t bytes) {
    constexpr std::uintptr_t page = 4096;
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    if (bytes == 0) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data), end = start + bytes;
    // One task a huge page: the kernel clears a fresh huge page for every fault that finds
    // it missing and keeps only one, so two workers in one huge page clear it twice.
    const std::uintptr_t first = start & ~(huge_page - 1);
    // Counted from the huge page that holds start: 4 MiB from address 3 MiB gives three tasks,
    // covering 3 to 4, 4 to 6 and 6 to 7 MiB.
    const std::size_t tasks = (end - first + huge_page - 1) / huge_page;
    parallel_for(tasks, 1, [&](std::size_t begin, std::size_t stop) {
        const std::uintptr_t low = std::max(start, first + begin * huge_page);
        const std::uintptr_t high = std::min(end, first + stop * huge_page);
        // Steps to the next page boundary rather than by 4096 from an unaligned start, which could
        // miss the last page. The volatile store keeps the compiler from dropping the write.
        for (std::uintptr_t at = low; at < high; at = (at & ~(page - 1)) + page)
            *reinterpret_cast<volatile unsigned char*>(at) = 0;
    });
}

void copy_on_pool(void* target, const void* source, std::size_t bytes) {
    constexpr std::size_t slice = std::size_t{1} << 20;
    auto* to = static_cast<unsigned char*>(target);
    const auto* from = static_cast<const unsigned char*>(source);
    // Rounds up without adding to bytes first, so the sum cannot overflow.
    const std::size_t slices = bytes / slice + (bytes % slice != 0 ? 1 : 0);
    parallel_for(slices, 1, [&](std::size_t begin, std::size_t end) {
        const std::size_t first = begin * slice, last = std::min(bytes, end * slice);
        std::memcpy(to + first, from + first, last - first);
    });
}

}  // namespace vantu::platform
