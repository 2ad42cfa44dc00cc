/*
 * Shrinks a 16-bit frame by averaging square blocks. The entry point checks the arguments, picks
 * the summing type from b and shares out the output rows. Each call of the worker sums into a
 * buffer of its own and writes only the binned rows of its range, so the calls need no locking.
 */
#include "stars/measure/detection_binning.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {
namespace {

// Up to b = 256 a block sum, 65535 b^2 + b^2 / 2, fits 32-bit lanes, which vectorise best;
// larger blocks sum in 64 bits.
template <class Sum>
void bin_rows(const std::uint16_t* source, std::size_t width, std::uint64_t b, std::size_t binned_width,
              std::uint16_t* binned, std::size_t begin, std::size_t end) {
    std::vector<Sum> sums(binned_width);
    const Sum area = Sum(b) * Sum(b);
    for (std::size_t Y = begin; Y < end; ++Y) {
        std::fill(sums.begin(), sums.end(), Sum(0));
        for (std::uint64_t r = 0; r < b; ++r) {
            const std::uint16_t* line = source + (Y * b + r) * width;
            for (std::size_t X = 0; X < binned_width; ++X) {
                Sum sum = 0;
                for (std::uint64_t c = 0; c < b; ++c) sum += line[X * b + c];
                sums[X] += sum;
            }
        }
        // Half the area added before the integer division does the rounding: for b = 3, a sum of
        // 13 gives 17 / 9 = 1 and a sum of 14 gives 18 / 9 = 2.
        for (std::size_t X = 0; X < binned_width; ++X)
            binned[Y * binned_width + X] = static_cast<std::uint16_t>((sums[X] + area / 2) / area);
    }
}

}  // namespace

std::vector<std::uint16_t> bin_frame_for_detection(std::span<const std::uint16_t> source, std::size_t width,
                                                   std::size_t height, std::uint64_t b) {
    if (source.size() != width * height || b == 0) throw std::logic_error("binning needs a whole frame and b >= 1");
    // The check above keeps b = 0 from this division. A b larger than either side gives an empty
    // result.
    const std::size_t binned_width = width / b, binned_height = height / b;
    std::vector<std::uint16_t> binned(binned_width * binned_height);
    platform::parallel_for(binned_height, 1, [&](std::size_t begin, std::size_t end) {
        if (b <= 256)
            bin_rows<std::uint32_t>(source.data(), width, b, binned_width, binned.data(), begin, end);
        else
            bin_rows<std::uint64_t>(source.data(), width, b, binned_width, binned.data(), begin, end);
    });
    return binned;
}

}  // namespace vantu::stars
