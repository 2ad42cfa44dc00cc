// The in-pool driver of the pipelined push, run inside a pool job, leaves the stack exactly as
// pushing the same files one by one does; both drivers stop where their admission stops, and a
// stopped push admits nothing more and leaves no staged frame behind.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"
#include "../tasks/watchdog.hpp"
#include "base/stop_flag_poll.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/output/stack_output_files.hpp"
#include "stacking/pipelined/pipeline_drivers.hpp"
#include "stacking/pipelined/pipelined_push.hpp"
#include "stacking/replay/frame_retention.hpp"
#include "stacking/replay/retained_frame_store.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

using namespace std::chrono_literals;

// Width and height differ, so swapped axes would not go unnoticed.
constexpr std::size_t width = 200;
constexpr std::size_t height = 150;

struct Star {
    double x, y, flux;
};

// The seed is fixed, so repeated calls give the same field. Stars stay 20 pixels from the border,
// enough for the largest shift of 5 plus the drawn radius of 10, and more than 12 pixels from each
// other so that they remain separate.
std::vector<Star> star_field() {
    std::mt19937 random(44);
    std::uniform_real_distribution<double> x(20, width - 20), y(20, height - 20), flux(3000, 30000);
    std::vector<Star> stars;
    while (stars.size() < 60) {
        // Braces evaluate from left to right, which fixes the order in which the three draws use
        // the shared generator.
        const Star star{x(random), y(random), flux(random)};
        bool apart = true;
        for (const Star& other : stars) apart = apart && std::hypot(star.x - other.x, star.y - other.y) > 12;
        if (apart) stars.push_back(star);
    }
    return stars;
}

// The field moved by (dx, dy) on a sky of 100 with Gaussian noise of 2.
StackImage render(const std::vector<Star>& stars, double dx, double dy, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    std::vector<float> samples(width * height);
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t column = 0; column < width; ++column) {
            double value = 100;
            for (const Star& star : stars) {
                // The distance is measured from the shifted centre, so a positive dx moves the
                // star to the right and a positive dy to higher rows.
                const double ex = double(column) - star.x - dx, ey = double(row) - star.y - dy;
                const double r2 = ex * ex + ey * ey;
                // A round Gaussian of sigma 1.5, scaled so that its sum is about the flux: 3000
                // peaks near 212 above the sky, some hundred times the noise. Beyond 10 pixels it
                // is negligible and skipped to save time.
                if (r2 < 100) value += star.flux / (2 * M_PI * 2.25) * std::exp(-r2 / 4.5);
            }
            samples[row * width + column] = float(value) + noise(random);
        }
    return *new_stack_image(width, height, 1, samples_of(samples));
}

// Throws on failure, because ASSERT cannot be used in a function that returns a value.
LiveStack open_stack(const std::filesystem::path& reference) {
    auto stack = open_live_stack_from_frame(*open_stack_frame(reference), CalibrationSet{}, StackOptions{});
    if (!stack) throw std::runtime_error(stack.error().display());
    // Lets a later push that names the reference again be recognised as a repeat.
    register_input_path(*stack, reference);
    return std::move(*stack);
}

// The comparison is exact on purpose. Floating-point sums depend on their order, so frames
// integrated in another order could already show up in the mean or the second moment.
void expect_same_stack(const LiveStack& a, const LiveStack& b) {
    EXPECT_EQ(a.accumulators.mean, b.accumulators.mean);
    EXPECT_EQ(a.accumulators.second_moment, b.accumulators.second_moment);
    EXPECT_EQ(a.accumulators.coverage, b.accumulators.coverage);
    EXPECT_EQ(a.accumulators.rejection, b.accumulators.rejection);
    EXPECT_EQ(a.accumulators.weight_sums, b.accumulators.weight_sums);
    EXPECT_EQ(a.accepted_frames, b.accepted_frames);
    EXPECT_EQ(a.rejected_frames, b.rejected_frames);
    EXPECT_EQ(a.input_paths, b.input_paths);
    // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(a.ledger.size(), b.ledger.size());
    for (std::size_t i = 0; i < a.ledger.size(); ++i) {
        const AdmittedFrameRecord &x = a.ledger[i], &y = b.ledger[i];
        ASSERT_EQ(x.source.has_value(), y.source.has_value());
        if (x.source) {
            EXPECT_EQ(x.source->path, y.source->path);
            EXPECT_EQ(x.source->full_scale, y.source->full_scale);
        }
        const SimilarityTransform &s = x.registration.transform, &t = y.registration.transform;
        EXPECT_EQ(std::tuple(s.scale, s.rotation, s.translation_x, s.translation_y),
                  std::tuple(t.scale, t.rotation, t.translation_x, t.translation_y));
        EXPECT_EQ(x.registration.normalization.gains, y.registration.normalization.gains);
        EXPECT_EQ(x.registration.normalization.offsets, y.registration.normalization.offsets);
        EXPECT_EQ(x.noise, y.noise);
        EXPECT_EQ(x.weights, y.weights);
    }
}

// The names of the staged frames still in the stack's retained-frame store.
std::vector<std::string> staged_files(const LiveStack& stack) {
    // Reads the store's directory, so the stack must already retain its frames.
    std::vector<std::string> staged;
    for (const auto& entry : std::filesystem::directory_iterator(stack.retention->directory()))
        if (entry.path().filename().string().starts_with("staged-")) staged.push_back(entry.path().filename());
    return staged;
}

// The parameter is the number of pool workers, so each test runs both with a single worker and
// with several.
class InPoolPipelineTest : public ScratchTestDirectory, public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override {
        ScratchTestDirectory::SetUp();
        platform::limit_workers_for_tests(GetParam());
    }
    void TearDown() override {
        // Lifts the limit again, so that it does not carry over into other tests of the same
        // process.
        platform::limit_workers_for_tests(0);
        ScratchTestDirectory::TearDown();
    }

    std::filesystem::path write(const std::string& name, const StackImage& image) {
        const std::filesystem::path path = directory_ / name;
        if (auto written = write_stack_fits(path, image, {}, {}); !written)
            throw std::runtime_error(written.error().display());
        return path;
    }

    // Five lights of the field, each shifted and with its own noise.
    std::vector<std::filesystem::path> write_shifted_lights(const std::vector<Star>& stars) {
        std::vector<std::filesystem::path> lights;
        // The shifts differ in size and direction, some by half pixels, so registration has real
        // work to do. Seeds 10 to 14 keep the noise apart from that of the reference, seed 1, and
        // the blank frame, seed 20.
        const double shifts[][2] = {{3, -2}, {-4, 5}, {1.5, 2.5}, {-2, -3}, {5, 1}};
        for (std::size_t i = 0; i < std::size(shifts); ++i)
            lights.push_back(
                write("light" + std::to_string(i) + ".fits", render(stars, shifts[i][0], shifts[i][1], 10 + i)));
        return lights;
    }

    // Built with the fixture, before SetUp, so its time covers the whole test.
    testing::Watchdog watchdog{120s};
};

TEST_P(InPoolPipelineTest, GivesTheStackOfOneByOnePushes) {
    const std::vector<Star> stars = star_field();
    const std::filesystem::path reference = write("reference.fits", render(stars, 0, 0, 1));
    std::vector<std::filesystem::path> lights = write_shifted_lights(stars);
    // Blank sky: registration rejects it, so it enters the inputs like any other.
    lights.push_back(write("blank.fits", render({}, 0, 0, 20)));

    LiveStack sequential = open_stack(reference);
    for (const std::filesystem::path& light : lights) {
        // A light that registration rejects is still a successful push; only an error would end
        // the test here. That is why the blank frame passes too and is registered like the others.
        ASSERT_TRUE(push_raw_frame(sequential, *open_stack_frame(light)));
        register_input_path(sequential, light);
    }

    // The reference and a light named again, and a missing file, fail without changing the stack.
    std::vector<std::filesystem::path> paths = lights;
    // After these insertions index 2 is the repeated light, spelled differently so that comparing
    // text is not enough, index 4 the missing file, index 7 the blank frame and index 8 the
    // reference.
    paths.insert(paths.begin() + 2, directory_ / "." / "light0.fits");
    paths.insert(paths.begin() + 4, directory_ / "missing.fits");
    paths.push_back(reference);
    LiveStack pipelined = open_stack(reference);
    PipelineSettings settings;
    settings.workers = 3;
    std::expected<PipelinedPush, StackError> pushed;
    std::stop_source never;
    base::StopFlagPoll running(never.get_token());
    // Runs the push as a pool job, which is what calls for the in-pool driver. With a single
    // worker this job already holds it, so a driver that merely waited for others to do the work
    // would never finish.
    platform::run_in_pool([&] {
        ASSERT_TRUE(platform::in_pool());
        pushed = push_paths_pipelined(pipelined, paths, settings, running);
    });
    ASSERT_TRUE(pushed);

    expect_same_stack(pipelined, sequential);
    ASSERT_EQ(pushed->dispositions.size(), paths.size());
    // Outcomes come back in the order of the paths given, whatever order the frames were prepared
    // in.
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(pushed->dispositions[i].path, paths[i]);
    EXPECT_EQ(pushed->dispositions[2].outcome.error().display(),
              "stacking error: FITS frame " + paths[2].string() + " has already been used by this stack");
    EXPECT_EQ(pushed->dispositions[4].outcome.error().kind(), StackError::Kind::FitsRead);
    // A rejected frame has a value, namely the rejection, whereas the repeated and missing files
    // have errors.
    EXPECT_TRUE(std::holds_alternative<FrameRejection>(*pushed->dispositions[7].outcome));
    EXPECT_FALSE(pushed->dispositions.back().outcome);
    const PipelineReport& report = pushed->report;
    // Five lights, one blank frame and three failures account for the nine paths.
    EXPECT_EQ(std::tuple(report.integrated, report.rejected, report.failed), std::tuple(5u, 1u, 3u));
    EXPECT_GT(report.preparation.count(), 0);
    EXPECT_GT(report.integration.count(), 0);
}

TEST_P(InPoolPipelineTest, ThreadDriverAdmitsNothingAfterItsAdmissionStops) {
    const std::vector<Star> stars = star_field();
    const std::filesystem::path reference = write("reference.fits", render(stars, 0, 0, 1));
    const std::vector<std::filesystem::path> lights = write_shifted_lights(stars);
    LiveStack sequential = open_stack(reference);
    // The paths are not registered here, because the admission below integrates frames directly
    // and does not register them either.
    for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(push_raw_frame(sequential, *open_stack_frame(lights[i])));

    LiveStack stack = open_stack(reference);
    const std::vector<std::optional<std::filesystem::path>> keys(lights.begin(), lights.end());
    const PreparationContext preparation = preparation_context(stack);
    const PipelineInputs inputs{
        .paths = lights, .keys = keys, .workers = 2, .normalized_full_scale = std::nullopt, .preparation = preparation};
    std::vector<std::size_t> admitted;
    // Integrates the frame first and then says whether to go on: true for index 0, false for index
    // 1. The frame that ends the push is therefore part of the stack, and two lights are expected.
    push_paths_on_threads(inputs, [&](std::size_t index, PipelinedFrame frame) {
        admitted.push_back(index);
        EXPECT_TRUE(frame.preparation);
        integrate_prepared_frame(stack, std::move(*frame.preparation));
        return index < 1;
    });

    // Two workers prepare frames at once, yet admission has to follow the order of the paths.
    EXPECT_EQ(admitted, (std::vector<std::size_t>{0, 1}));
    expect_same_stack(stack, sequential);
}

// Unlike the test above, the admission here refuses a frame without integrating it. Frame 2 is
// offered and dropped, later ones are not offered, and the stack must equal one of two lights.
TEST_P(InPoolPipelineTest, EachDriverDropsTheFramesAfterItsAdmissionStopsWithTheirStagedFiles) {
    const std::vector<Star> stars = star_field();
    const std::filesystem::path reference = write("reference.fits", render(stars, 0, 0, 1));
    const std::vector<std::filesystem::path> lights = write_shifted_lights(stars);
    LiveStack sequential = open_stack(reference);
    for (std::size_t i = 0; i < 2; ++i) ASSERT_TRUE(push_raw_frame(sequential, *open_stack_frame(lights[i])));

    // Both drivers get a new stack and the same admission, so they are held to the same result.
    for (const bool in_pool : {false, true}) {
        SCOPED_TRACE(in_pool ? "in pool" : "on threads");
        LiveStack stack = open_stack(reference);
        // Retention gives the stack the store whose staged files are checked at the end. The
        // sequential stack does without it, which is fine because the comparison does not look at
        // retention.
        ASSERT_TRUE(retain_frames_for_reintegration(stack, directory_));
        const std::vector<std::optional<std::filesystem::path>> keys(lights.begin(), lights.end());
        const PreparationContext preparation = preparation_context(stack);
        const PipelineInputs inputs{.paths = lights,
                                    .keys = keys,
                                    .workers = 2,
                                    .normalized_full_scale = std::nullopt,
                                    .preparation = preparation};
        std::vector<std::size_t> seen;
        // The third frame, staged by its registration, is dropped here unadmitted.
        const auto admit = [&](std::size_t index, PipelinedFrame frame) {
            seen.push_back(index);
            EXPECT_TRUE(frame.preparation);
            if (index == 2) return false;
            // Moving the preparation hands the frame over to the stack; a frame that is not moved
            // on is destroyed when the admission returns.
            integrate_prepared_frame(stack, std::move(*frame.preparation));
            return true;
        };
        if (in_pool) {
            platform::run_in_pool([&] {
                platform::PoolScope scope;
                push_paths_in_pool(inputs, admit, scope);
                // Waits for the work still running in the scope, so that the checks below see a
                // finished push.
                scope.wait();
            });
        } else {
            push_paths_on_threads(inputs, admit);
        }

        EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
        expect_same_stack(stack, sequential);
        EXPECT_EQ(stack.retention->frame_count(), 3u);  // the reference and two lights
        EXPECT_EQ(staged_files(stack), std::vector<std::string>{});
    }
}

// Says stop once the stack holds `frames` accepted frames; asked on the thread that admits.
class StopAtAcceptedFrames final : public base::CancelPoll {
public:
    // Keeps a reference, so the stack must outlive the poll and stay where it is.
    StopAtAcceptedFrames(const LiveStack& stack, std::uint64_t frames) : stack_(stack), frames_(frames) {}
    bool should_stop() override { return stack_.accepted_frames >= frames_; }

private:
    const LiveStack& stack_;
    std::uint64_t frames_;
};

TEST_P(InPoolPipelineTest, InPoolPushStopsBeforeTheAdmissionItsPollRefuses) {
    const std::vector<Star> stars = star_field();
    const std::filesystem::path reference = write("reference.fits", render(stars, 0, 0, 1));
    const std::vector<std::filesystem::path> lights = write_shifted_lights(stars);
    LiveStack sequential = open_stack(reference);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(push_raw_frame(sequential, *open_stack_frame(lights[i])));
        // The pipelined push records its input paths itself, so the sequential stack has to do so
        // for the two to compare equal.
        register_input_path(sequential, lights[i]);
    }

    LiveStack stack = open_stack(reference);
    ASSERT_TRUE(retain_frames_for_reintegration(stack, directory_));
    // The reference counts as an accepted frame, so 3 is reached after two lights.
    StopAtAcceptedFrames after_two_lights(stack, 3);
    PipelineSettings settings;
    settings.workers = 2;
    std::expected<PipelinedPush, StackError> pushed;
    platform::run_in_pool([&] { pushed = push_paths_pipelined(stack, lights, settings, after_two_lights); });

    // The push reports cancellation although two lights went in: what was admitted before the stop
    // stays in the stack.
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().kind(), StackError::Kind::Cancelled);
    expect_same_stack(stack, sequential);
    EXPECT_EQ(staged_files(stack), std::vector<std::string>{});
}

// The stop is requested before the push begins, and the push is called from outside the pool. It
// has to report cancellation and leave even the list of inputs as it was.
TEST_P(InPoolPipelineTest, APushStoppedBeforeItStartsChangesNothing) {
    const std::vector<Star> stars = star_field();
    const std::filesystem::path reference = write("reference.fits", render(stars, 0, 0, 1));
    const std::vector<std::filesystem::path> lights = write_shifted_lights(stars);
    const LiveStack untouched = open_stack(reference);
    LiveStack stack = open_stack(reference);
    std::stop_source stop;
    stop.request_stop();
    base::StopFlagPoll stopped(stop.get_token());

    const auto pushed = push_paths_pipelined(stack, lights, PipelineSettings{}, stopped);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().kind(), StackError::Kind::Cancelled);
    expect_same_stack(stack, untouched);
}

TEST_P(InPoolPipelineTest, AFrameStartedAfterTheStopReadsNothing) {
    const std::vector<Star> stars = star_field();
    const LiveStack stack = open_stack(write("reference.fits", render(stars, 0, 0, 1)));
    std::stop_source stop;
    stop.request_stop();
    base::StopFlagPoll stopped(stop.get_token());
    PreparationContext context = preparation_context(stack);
    // The context holds only a pointer, so the poll must live until the frame has been prepared.
    context.cancel = &stopped;

    // A missing file: reading it would fail otherwise.
    const PipelinedFrame frame = read_and_prepare_frame(directory_ / "missing.fits", context, std::nullopt);
    ASSERT_FALSE(frame.preparation);
    // A missing file normally gives a FitsRead error, so Cancelled shows that the stop was checked
    // before the file was opened.
    EXPECT_EQ(frame.preparation.error().kind(), StackError::Kind::Cancelled);
}

// One worker brings out waits that would block the pool, and four let frames finish out of order.
INSTANTIATE_TEST_SUITE_P(PoolSizes, InPoolPipelineTest, ::testing::Values(1, 4));

}  // namespace
}  // namespace vantu::stacking
