#include "stacking/live/stack_files.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/frames/light_survey.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/output/stack_output_files.hpp"
#include "stacking/reference/reference_choice.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t scoring_concurrency = 8;
constexpr std::size_t max_channel_reference_candidates = 5;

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

}  // namespace

std::expected<StackFitsSummary, StackError> run_stack_fits(StackFitsRequest request, const PushedFrameReport& report,
                                                           base::CancelPoll& cancel) {
    const auto stop = [&cancel]() -> std::expected<void, StackError> {
        if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
        return {};
    };
    const std::vector<std::optional<FrameMetadata>> surveyed = VANTU_TRY(survey_light_files(request.images));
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
    for (std::size_t i = opened.first_push; i < order.size(); ++i) {
        VANTU_TRY(stop());
        if (set_aside[i]) {
            ++stack.rejected_frames;
            report(order[i], *set_aside[i]);
            continue;
        }
        SourceFrame frame = VANTU_TRY(open_stack_frame(order[i]));
        const FrameOutcome outcome = VANTU_TRY(push_raw_frame(stack, std::move(frame)));
        report(order[i], outcome);
    }
    if (stack.accepted_frames == 0)
        return std::unexpected(StackError::stacking("no light frames were accepted against the reference image"));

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
                            std::move(warnings)};
}

}  // namespace vantu::stacking
