#include "satellites/cache/cache_clock.hpp"

#include <atomic>
#include <chrono>
#include <cmath>

namespace vantu::satellites::cache {
namespace {

std::atomic<double> fixed_now{std::nan("")};  // NaN: the system clock

}  // namespace

double satellite_wall_clock() {
    const double fixed = fixed_now.load(std::memory_order_relaxed);
    if (!std::isnan(fixed)) return fixed;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since_epoch).count();
    return seconds > 0.0 ? seconds : 0.0;
}

void set_satellite_wall_clock_for_testing(std::optional<double> now) {
    fixed_now.store(now.value_or(std::nan("")), std::memory_order_relaxed);
}

}  // namespace vantu::satellites::cache
