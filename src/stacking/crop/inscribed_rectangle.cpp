#include "stacking/crop/inscribed_rectangle.hpp"

#include <vector>

namespace vantu::stacking {

std::optional<CropRegion> largest_inscribed_rectangle(std::span<const std::uint8_t> mask, std::uint64_t width,
                                                      std::uint64_t height) {
    struct Entry {
        std::uint64_t start;
        std::uint64_t height;
    };
    std::vector<std::uint64_t> heights(width, 0);
    std::vector<Entry> stack;
    stack.reserve(width + 1);
    std::optional<CropRegion> best;
    std::uint64_t best_area = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x) heights[x] = row[x] ? heights[x] + 1 : 0;
        stack.clear();
        for (std::uint64_t x = 0; x <= width; ++x) {
            const std::uint64_t h = x < width ? heights[x] : 0;  // position W is the sentinel
            std::optional<std::uint64_t> last_start;
            while (!stack.empty() && stack.back().height > h) {
                const Entry popped = stack.back();
                stack.pop_back();
                const std::uint64_t area = popped.height * (x - popped.start);
                if (area > best_area) {
                    best_area = area;
                    best = CropRegion{popped.start, y - popped.height + 1, x - popped.start, popped.height};
                }
                last_start = popped.start;
            }
            if (h > 0 && (stack.empty() || stack.back().height < h)) stack.push_back({last_start.value_or(x), h});
        }
    }
    return best;
}

}  // namespace vantu::stacking
