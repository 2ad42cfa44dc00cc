#include "imgproc/row_bands.hpp"

#include "platform/threads/thread_pool.hpp"

namespace vantu::imgproc {

namespace {
constexpr std::size_t parallel_threshold_samples = 16384;
}

void for_each_row_band(std::size_t width, std::size_t height,
                       platform::FunctionRef<void(std::size_t row_begin, std::size_t row_end)> body) {
    if (width == 0 || height == 0) return;
    if (width * height < parallel_threshold_samples) {
        body(0, height);
        return;
    }
    // Bands of about 16384 samples: enough work per item, and many items to balance.
    const std::size_t grain = width >= parallel_threshold_samples ? 1 : parallel_threshold_samples / width;
    platform::parallel_for(height, grain, body);
}

}  // namespace vantu::imgproc
