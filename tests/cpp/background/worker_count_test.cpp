// Rendering and correction give the same bits with one worker and with the pool.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "background/background_correction.hpp"
#include "background/background_evaluation.hpp"
#include "background/background_fit.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::background {
namespace {

// The defaulted comparison goes by size and then float value, element by element, so a NaN in
// either run counts as a difference.
struct Outputs {
    std::vector<float> rendered, subtracted, divided;
    bool operator==(const Outputs&) const = default;
};

// The rendering writes into a buffer the caller has sized, one float per image sample, while the
// two corrections return vectors of their own.
Outputs run_all(const BackgroundModel& model, const std::vector<float>& image) {
    Outputs out;
    out.rendered.resize(image.size());
    render_background_rows(build_background_evaluation_plan(model), out.rendered);
    out.subtracted = *correct_with_background(model, image, CorrectionMode::subtract, 0.7);
    out.divided = *correct_with_background(model, image, CorrectionMode::divide, 1.0);
    return out;
}

// The model is fitted once, before the limit is set, and shared by both runs. A difference can
// therefore come only from rendering or correction.
TEST(BackgroundWorkers, WorkerCountDoesNotChangeResults) {
    // 389 is prime, so no worker count from 2 to 388 divides the rows equally.
    const std::size_t width = 517, height = 389, channels = 3;
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<float> image(width * height * channels);
    // Samples are interleaved by channel. The gradient runs from about 0.22 at the bottom left to
    // 0.35 at the top right, far above the noise of 0.002, which keeps the background clear of
    // zero for the divide.
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c)
                image[(y * width + x) * channels + c] = 0.3f + 0.0001f * float(x) - 0.0002f * float(y) + noise(rng);
    for (const BackgroundModelRequest& request :
         {BackgroundModelRequest{PolynomialModelRequest{3, 1e-8}}, BackgroundModelRequest{RadialBasisModelRequest{0.01, 64}}}) {
        BackgroundFitOptions options;
        options.model = request;
        const auto model = fit_background_run({image, width, height, channels, std::nullopt}, options);
        ASSERT_TRUE(model.has_value());
        platform::limit_workers_for_tests(1);
        const Outputs serial = run_all(*model, image);
        // 0 lifts the limit, so the next run uses the pool. The limit persists between calls and
        // has to be lifted here for the following request's fit too.
        platform::limit_workers_for_tests(0);
        EXPECT_TRUE(run_all(*model, image) == serial);
    }
}

TEST(BackgroundWorkers, UnsafeDivideNamesTheFirstSampleWhateverTheWorkers) {
    const std::size_t width = 300, height = 700;
    // 0.5 - 0.1 u - v: the first unsafe row has its unsafe samples at the right end.
    BackgroundModel model{width, height, 1, PolynomialSurface{{{0.5, -0.1, -1.0}}, 1}, {1.0}, {}, {}};
    // The starting values lie outside the image and mean that nothing has been found. The break
    // leaves just the row; the first_y test in the outer loop then ends the search.
    std::size_t first_x = width, first_y = height;
    for (std::size_t y = 0; y < height && first_y == height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            if (evaluate_background_point(model.surface, normalized_coordinate(x, width),
                                          normalized_coordinate(y, height), 0) <= 1e-9 + 1e-12) {
                first_x = x;
                first_y = y;
                break;
            }
    // Makes sure the first unsafe row begins with usable samples, so reporting the start of that
    // row would not pass.
    ASSERT_GT(first_x, 0u);
    const std::vector<float> image(width * height, 1.0f);
    // Rows further down are unsafe as well, and with the pool one of them may be reached first.
    // The message must still name the first in row order.
    for (std::size_t workers : {1, 0}) {
        platform::limit_workers_for_tests(workers);
        const auto corrected = correct_with_background(model, image, CorrectionMode::divide, 1.0);
        ASSERT_FALSE(corrected.has_value());
        EXPECT_EQ(corrected.error().display(), "multiplicative background is unsafe at (" + std::to_string(first_x) +
                                                   ", " + std::to_string(first_y) + "), channel 0");
    }
    platform::limit_workers_for_tests(0);
}

}  // namespace
}  // namespace vantu::background
