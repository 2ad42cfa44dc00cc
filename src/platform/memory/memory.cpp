#include "platform/memory/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/memory/huge_pages.hpp"

namespace vantu::platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;
// Blocks from this size up are huge-page aligned and kept when freed: below it glibc's heap
// already reuses freed memory.
constexpr std::size_t kLargeBlock = 2 * kHugePage;
// A dozen covers a live stack's buffers together with one call's inputs and results (a
// reintegration's two band sets and four result planes), so that a stack made after a freed
// one finds every block of its first call kept.
constexpr std::size_t kMostKeptBlocks = 12;

// A 24 MP RGB float result is 288 MB, so 1 GiB keeps a call's worth; an eighth of the memory
// bounds what idle blocks hold on small machines.
std::size_t kept_bytes_cap() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t physical =
        pages > 0 && page_size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size) : 0;
    return std::min(std::size_t{1} << 30, physical / 8);
}

struct KeptBlock {
    void* memory;
    std::size_t bytes;
};

// Process-wide: results are often freed on another thread than the one making the next.
struct KeptBlocks {
    std::mutex mutex;
    std::vector<KeptBlock> blocks;  // oldest first
    std::size_t bytes = 0;
    const std::size_t cap = kept_bytes_cap();
};

KeptBlocks& kept() {
    // Never destroyed: arrays may give their buffers back during interpreter shutdown.
    static KeptBlocks* const blocks = new KeptBlocks;
    return *blocks;
}

void free_all(const std::vector<KeptBlock>& blocks) {
    for (const KeptBlock& block : blocks) std::free(block.memory);
}

// The smallest kept block holding `rounded` bytes without wasting half of itself, taken out of
// the set; otherwise null, and every kept block is released first so that a fresh mapping
// never adds to them.
void* take_fitting_block(std::size_t rounded) {
    KeptBlocks& set = kept();
    std::vector<KeptBlock> released;
    {
        const std::lock_guard lock(set.mutex);
        auto best = set.blocks.end();
        for (auto block = set.blocks.begin(); block != set.blocks.end(); ++block)
            if (block->bytes >= rounded && block->bytes / 2 <= rounded &&
                (best == set.blocks.end() || block->bytes < best->bytes))
                best = block;
        if (best != set.blocks.end()) {
            void* memory = best->memory;
            set.bytes -= best->bytes;
            set.blocks.erase(best);
            return memory;
        }
        released.swap(set.blocks);
        set.bytes = 0;
    }
    free_all(released);
    return nullptr;
}

// Keeps a freed large block, releasing the oldest ones it displaces; false when it is too
// large to keep at all.
bool keep_block(void* memory, std::size_t bytes) {
    KeptBlocks& set = kept();
    if (bytes > set.cap) return false;
    std::vector<KeptBlock> released;
    {
        const std::lock_guard lock(set.mutex);
        auto displaced = set.blocks.begin();
        std::size_t remaining = set.bytes;
        while (displaced != set.blocks.end() &&
               (remaining + bytes > set.cap || set.blocks.end() - displaced >= std::ptrdiff_t{kMostKeptBlocks})) {
            remaining -= displaced->bytes;
            ++displaced;
        }
        released.assign(set.blocks.begin(), displaced);
        set.blocks.erase(set.blocks.begin(), displaced);
        set.blocks.push_back({memory, bytes});
        set.bytes = remaining + bytes;
    }
    free_all(released);
    return true;
}

struct Allocation {
    void* memory;
    bool fresh;
};

Allocation allocate(std::size_t bytes) {
    const std::size_t alignment = bytes >= kLargeBlock ? kHugePage : kCacheLine;
    if (bytes > SIZE_MAX - alignment) return {nullptr, false};
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (alignment == kHugePage)
        if (void* reused = take_fitting_block(rounded)) return {reused, false};
    void* memory = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    // Only advice: without transparent huge pages the block simply stays in small pages.
    if (memory != nullptr && alignment == kHugePage) ::madvise(memory, rounded, MADV_HUGEPAGE);
    return {memory, true};
}
}  // namespace

void* allocate_buffer_memory(std::size_t bytes) { return allocate(bytes).memory; }

void* allocate_faulted_buffer_memory(std::size_t bytes) {
    const Allocation allocation = allocate(bytes);
    if (allocation.memory != nullptr && allocation.fresh) fault_in_on_pool(allocation.memory, bytes);
    return allocation.memory;
}

void free_buffer_memory(void* memory) {
    if (memory == nullptr) return;
    const std::size_t bytes = malloc_usable_size(memory);
    const bool large = bytes >= kLargeBlock && reinterpret_cast<std::uintptr_t>(memory) % kHugePage == 0;
    if (large && keep_block(memory, bytes)) return;
    std::free(memory);
}

std::size_t kept_buffer_bytes() {
    KeptBlocks& set = kept();
    const std::lock_guard lock(set.mutex);
    return set.bytes;
}

}  // namespace vantu::platform
