/*
 * Builds the suffix from the process id and a counter that starts at zero: process 4711 gets
 * "4711-0", then "4711-1".
 */
#include "download/bundle/temporary_names.hpp"

#include <unistd.h>

#include <atomic>

namespace vantu::download {

std::string process_unique_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t value = counter.fetch_add(1, std::memory_order_relaxed);
    return std::to_string(::getpid()) + "-" + std::to_string(value);
}

}  // namespace vantu::download
