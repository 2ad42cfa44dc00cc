/*
 * Advises huge pages for the whole 2 MiB pages that lie inside a buffer.
 */
#include "platform/huge_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace vantu::platform {

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    if (data == nullptr || bytes < 2 * huge_page) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds inward to stay within the buffer: 6 MiB starting at address 1 MiB gives 2 MiB to 6
    // MiB.
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge_page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vantu::platform
