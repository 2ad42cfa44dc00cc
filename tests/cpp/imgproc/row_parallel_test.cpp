// Row bands on the pool give the bytes of a one-worker run.
#include <random>

#include <gtest/gtest.h>

#include "imgproc/gaussian_blur.hpp"
#include "imgproc/median_blur.hpp"
#include "imgproc/morphology.hpp"
#include "imgproc/otsu_threshold.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::imgproc {
namespace {

// Holds the results of one run. The defaulted comparison goes member by member and needs equal
// floats, with no tolerance.
struct Outputs {
    std::vector<float> blur_f32;
    std::vector<std::uint8_t> blur_u8, median, eroded, binary;
    std::uint8_t threshold;
    bool operator==(const Outputs&) const = default;
};

// Feeds the same inputs to every operation; just the binarisation depends on an earlier result,
// the Otsu threshold. The returned values are dereferenced unchecked, so the arguments must stay
// valid.
Outputs run_all(const std::vector<float>& f, const std::vector<std::uint8_t>& u, std::size_t w, std::size_t h) {
    const auto options = *parse_morphology_options("ellipse", "reflect", 5);
    Outputs out;
    out.blur_f32 = *gaussian_blur_f32(f, w, h, 9, 1.3, BorderMode::reflect101);
    out.blur_u8 = *gaussian_blur_u8(u, w, h, 0, 1.3, BorderMode::replicate);
    out.median = median_blur3(u, w, h);
    out.eroded = *morphology_filter(u, w, h, options, MorphologyOp::erode);
    out.threshold = compute_otsu_threshold(u);
    out.binary = binarize_above(u, out.threshold);
    return out;
}

TEST(RowParallel, WorkerCountDoesNotChangeResults) {
    // 613 * 2011 is 1232743 samples.
    const std::size_t w = 613, h = 2011;  // above 16384 samples and a million: bands and chunks
    std::mt19937 rng(3);
    std::vector<float> f(w * h);
    std::vector<std::uint8_t> u(w * h);
    for (std::size_t i = 0; i < f.size(); ++i) {
        f[i] = std::uniform_real_distribution<float>(0, 1)(rng);
        // Values fall into 0 to 96 and 150 to 246, which gives the threshold two separate groups
        // to divide and stays within a byte.
        u[i] = static_cast<std::uint8_t>(rng() % 97 + (i % 7 == 0 ? 150 : 0));
    }
    platform::limit_workers_for_tests(1);
    const Outputs serial = run_all(f, u, w, h);
    // The cap of one has to be replaced before the second run, or both runs would use a single
    // worker.
    platform::limit_workers_for_tests(0);
    EXPECT_TRUE(run_all(f, u, w, h) == serial);
}

}  // namespace
}  // namespace vantu::imgproc
