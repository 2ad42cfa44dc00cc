#include "stacking/live/stack_files.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/frames/light_survey.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/output/stack_output_files.hpp"
#include "stacking/pipelined/pipeline_drivers.hpp"
#include "stacking/pipelined/pipelined_frame.hpp"
#include "stacking/reference/reference_choice.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t scoring_concurrency = 8;
constexpr std::size_t max_channel_reference_candidates = 5;
// Two lights in preparation keep the pool busy while one is admitted; more only hold memory.
constexpr std::size_t most_lights_in_preparation = 2;

// Indices into the images, best reference first; the first image alone under First.
std::expected<std::vector<std::size_t>, StackError> rank_images(std::span<const std::filesystem::path> images,
                                                                ReferenceMode mode, base::CancelPoll& cancel) {
    if (mode == ReferenceMode::First) return std::vector<std::size_t>{0};
    const ReferenceCandidates candidates =
        VANTU_TRY(score_reference_candidates(images, scoring_concurrency, cancel));
    return choose_reference_index(candidates.scores);
}

// The stack with the index of the light it is built around and the first position of the
// reordered list to push.
struct OpenedStack {
    LiveStack stack;
    std::size_t reference_index = 0;
    std::size_t first_push = 0;
};

// Opened from the best-ranked light, which is thereby integrated and not pushed again.
std::expected<OpenedStack, StackError> open_from_reference_light(StackFitsRequest& request,
                                                                 std::span<const std::size_t> ranking,
                                                                 CalibrationSet calibration) {
    SourceFrame frame = VANTU_TRY(open_stack_frame(request.images[ranking.front()]));
    LiveStack stack =
        VANTU_TRY(open_live_stack_from_frame(std::move(frame), std::move(calibration), std::move(request.options)));
    return OpenedStack{std::move(stack), ranking.front(), 1};
}

// Opened empty on the reference image around the first of the best-ranked lights that
// registers onto it; every light is pushed.
std::expected<OpenedStack, StackError> open_on_reference_image(StackFitsRequest& request,
                                                               std::span<const std::size_t> ranking,
                                                               CalibrationSet calibration) {
    std::vector<std::filesystem::path> candidates;
    for (std::size_t index : ranking.first(std::min(max_channel_reference_candidates, ranking.size())))
        candidates.push_back(request.images[index]);
    ReferenceImageOpening opening = VANTU_TRY(open_live_stack_with_reference_image(
        *request.reference_image, candidates, std::move(calibration), std::move(request.options)));
    return OpenedStack{std::move(opening.stack), ranking[opening.chosen], 0};
}

// The reference light's entry first, the others in their given order.
template <class T>
std::vector<T> reference_first(std::vector<T> images, std::size_t reference) {
    std::rotate(images.begin(), images.begin() + static_cast<std::ptrdiff_t>(reference),
                images.begin() + static_cast<std::ptrdiff_t>(reference) + 1);
    return images;
}

using StopCheck = std::function<std::expected<void, StackError>()>;

// Where a pool has fewer threads, a frame's own parallel loops fill it, and a frame prepared
// beside the admission only contends with it for threads and caches.
constexpr std::size_t least_pool_for_preparing_ahead = 4;

// The lights of `order` from `first` on, in order: each set aside or read and pushed, then
// reported.
std::expected<void, StackError> push_lights_one_by_one(LiveStack& stack, EarlyFrameRejudging& early,
                                                       std::span<const std::filesystem::path> order,
                                                       std::span<const std::optional<FrameRejection>> set_aside,
                                                       std::size_t first, const PushedFrameReport& report,
                                                       const StopCheck& stop) {
    for (std::size_t i = first; i < order.size(); ++i) {
        VANTU_TRY(stop());
        if (set_aside[i]) {
            ++stack.rejected_frames;
            report(order[i], *set_aside[i]);
            continue;
        }
        SourceFrame frame = VANTU_TRY(open_stack_frame(order[i]));
        const FrameOutcome outcome = VANTU_TRY(early.push(stack, std::move(frame), i - first));
        report(order[i], outcome);
    }
    return {};
}

// The same, the lights not set aside read and prepared by the pipeline's threads while the ones
// before them are admitted, so that reading, calibration and registration overlap the
// accumulation; admission keeps the order, so the stack is the one of pushing them one by one.
std::expected<void, StackError> push_lights_prepared_ahead(LiveStack& stack, EarlyFrameRejudging& early,
                                                           std::span<const std::filesystem::path> order,
                                                           std::span<const std::optional<FrameRejection>> set_aside,
                                                           std::size_t first, const PushedFrameReport& report,
                                                           const StopCheck& stop) {
    std::vector<std::size_t> positions;  // in `order`, of the lights to read
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = first; i < order.size(); ++i) {
        if (set_aside[i]) continue;
        positions.push_back(i);
        paths.push_back(order[i]);
    }
    std::size_t next = first;  // the next light to report
    const auto pass_set_aside = [&](std::size_t until) -> std::expected<void, StackError> {
        for (; next < until; ++next) {
            VANTU_TRY(stop());
            ++stack.rejected_frames;
            report(order[next], *set_aside[next]);
        }
        return {};
    };
    std::expected<void, StackError> admitted;
    if (!paths.empty()) {
        const std::vector<std::optional<std::filesystem::path>> keys(paths.begin(), paths.end());
        const PreparationContext preparation = preparation_context(stack);
        const PipelineInputs inputs{
            .paths = paths,
            .keys = keys,
            .workers = std::min(most_lights_in_preparation,
                                pipeline_worker_count(PipelineSettings{}, stack.reference.samples().size(),
                                                      platform::worker_count(), paths.size())),
            .normalized_full_scale = std::nullopt,
            .preparation = preparation,
        };
        push_paths_on_threads(inputs, [&](std::size_t index, PipelinedFrame frame) {
            admitted = [&]() -> std::expected<void, StackError> {
                VANTU_TRY(pass_set_aside(positions[index]));
                VANTU_TRY(stop());
                PreparedFrameOutcome prepared = VANTU_TRY(std::move(frame.preparation));
                note_unread_bayer_pattern(stack, frame.unread_bayer_pattern);
                const std::size_t report_index = next - first;
                const FrameOutcome outcome =
                    as_pool_work([&] { return early.integrate(stack, std::move(prepared), report_index); });
                report(order[next++], outcome);
                return {};
            }();
            return admitted.has_value();
        });
    }
    VANTU_TRY(admitted);
    return pass_set_aside(order.size());
}

std::uint64_t refused_samples(const LiveAccumulators& accumulators) {
    std::uint64_t total = 0;
    for (const std::uint32_t count : accumulators.rejection) total += count;
    return total;
}

}  // namespace

std::expected<StackFitsSummary, StackError> run_stack_fits(StackFitsRequest request, const PushedFrameReport& report,
                                                           base::CancelPoll& cancel) {
    const StopCheck stop = [&cancel]() -> std::expected<void, StackError> {
        if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
        return {};
    };
    const std::vector<FrameMetadata> surveyed = VANTU_TRY(survey_light_files(request.images));
    const CalibrationMasterPaths& masters = request.masters;
    CalibrationSet calibration = VANTU_TRY(
        load_calibration_masters(masters.bias, masters.dark, masters.flat, masters.dark_exposure_override));
    VANTU_TRY(stop());
    const std::vector<std::size_t> ranking = VANTU_TRY(rank_images(request.images, request.reference, cancel));
    VANTU_TRY(stop());
    OpenedStack opened = VANTU_TRY(request.reference_image
                                       ? open_on_reference_image(request, ranking, std::move(calibration))
                                       : open_from_reference_light(request, ranking, std::move(calibration)));
    LiveStack& stack = opened.stack;

    const std::vector<std::filesystem::path> order = reference_first(std::move(request.images), opened.reference_index);
    const std::vector<std::optional<FrameRejection>> set_aside =
        reference_first(lights_set_aside(surveyed, opened.reference_index), opened.reference_index);
    EarlyFrameRejudging early(stack);
    const auto push_lights = platform::worker_count() < least_pool_for_preparing_ahead ? push_lights_one_by_one
                                                                                       : push_lights_prepared_ahead;
    VANTU_TRY(push_lights(stack, early, order, set_aside, opened.first_push, report, stop));
    if (stack.accepted_frames == 0)
        return std::unexpected(StackError::stacking("no light frames were accepted against the reference image"));
    std::vector<RejudgedFrame> rejudged = VANTU_TRY(early.rejudge(stack));
    const std::uint64_t rejected_samples = refused_samples(stack.accumulators);

    std::vector<std::string> warnings = take_stack_warnings(stack);
    VANTU_TRY(stop());
    const std::vector<fits::FitsCard> reference_headers = std::move(stack.reference_headers);
    const LiveStackImages images = VANTU_TRY(finish_live_accumulators(std::move(opened.stack)));
    VANTU_TRY(write_stack_fits_with_counts(request.output, images.mean, images.accepted_frames, images.rejected_frames,
                                           reference_headers, &cancel));
    return StackFitsSummary{std::move(request.output),
                            order.front(),
                            images.mean.width(),
                            images.mean.height(),
                            images.mean.channels(),
                            images.accepted_frames,
                            images.rejected_frames,
                            std::move(warnings),
                            rejected_samples,
                            std::move(rejudged)};
}

}  // namespace vantu::stacking
