/*
 * Takes one frame from raw data to an entry in the stack's ledger. A raw push checks the input
 * mode, calibrates and registers the frame against references into the stack, and hands the
 * outcome to the shared admission step. That step first counts what would be integrated and
 * changes the accumulators only if the frame passes the fraction gate. Failures to calibrate or
 * demosaic travel as rejections and are counted, while registration errors and cancellation return
 * before any counter moves. Sample buffers of finished frames go back to the stack for later
 * pushes.
 */
#include "stacking/live/live_stack.hpp"

#include <utility>

#include "base/result.hpp"
#include "stacking/live/raw_frame_preparation.hpp"

namespace vantu::stacking {
namespace {

constexpr const char* prepared_only_text =
    "this stack was started from prepared pixels; use push_linear for every later frame";

// One frame can hand back two buffers, its image samples and its source storage, so one push can
// fill the list.
constexpr std::size_t kept_spares = 2;

void keep_spare(LiveStack& stack, base::Buffer<float> samples) {
    // A buffer that is empty or beyond the limit is not stored and is freed when the parameter
    // goes out of scope.
    if (samples.empty() || stack.spare_samples.size() >= kept_spares) return;
    stack.spare_samples.push_back(std::move(samples));
}

// Whether the frame is integrated or refused here, its buffers serve the next push.
struct SpareOnExit {
    LiveStack& stack;
    RegisteredFrame& frame;
    // Runs on every exit from admission, after the returned outcome has been built, so nothing may
    // read the frame's samples later through a saved span.
    ~SpareOnExit() {
        keep_spare(stack, std::move(frame.image).take_samples());
        keep_spare(stack, std::move(frame.source_storage));
    }
};

FrameOutcome refuse(LiveStack& stack, FrameRejection rejection) {
    ++stack.rejected_frames;
    return rejection;
}

// Copies the vectors and the mapping out of the frame, which must therefore still hold them when
// this is called.
AdmittedFrameFigures admitted_figures(const RegisteredFrame& frame, FrameSampleTally tally, float fraction) {
    return AdmittedFrameFigures{
        .noise = frame.noise,
        .weights = frame.weights,
        .normalization = frame.mapping.normalization,
        .similarity = frame.similarity,
        .matched_stars = frame.matched_stars,
        .rms_pixels = frame.rms_pixels,
        .drift_pixels = frame.drift_pixels,
        .accepted_samples = tally.integrated,
        .rejected_samples = tally.refused,
        .mean_gain = frame.mean_gain,
        .mean_offset = frame.mean_offset,
        .overlap_fraction = frame.overlap_fraction,
        .integrated_fraction = fraction,
    };
}

}  // namespace

PreparedFrameOutcome registration_outcome_record(RegistrationOutcome registration,
                                                 std::optional<FrameSourceRecord> source) {
    if (auto* rejection = std::get_if<FrameRejection>(&registration)) return std::move(*rejection);
    return SourcedRegisteredFrame{std::move(std::get<std::unique_ptr<RegisteredFrame>>(registration)),
                                  std::move(source)};
}

FrameOutcome integrate_prepared_frame(LiveStack& stack, PreparedFrameOutcome prepared) {
    // A frame turned away earlier has no buffers or staged files here, so it only adds to the
    // rejected count.
    if (auto* rejection = std::get_if<FrameRejection>(&prepared)) return refuse(stack, std::move(*rejection));
    SourcedRegisteredFrame sourced = std::move(std::get<SourcedRegisteredFrame>(prepared));
    RegisteredFrame& frame = *sourced.frame;
    // Must stay declared after `sourced`: locals are destroyed in reverse order, so the frame is
    // still alive when its buffers are taken.
    const SpareOnExit spare{stack, frame};
    // A frame refused here takes its staged files with it.
    StagedFrameFiles staged = std::move(frame.staged);
    const OnlineRejection rejection = online_rejection(stack.options.rejection);
    const std::span<const float> samples = frame.image.samples();

    // A refused frame costs one read pass and writes nothing; a frame that will be integrated is
    // counted only until that is sure.
    const std::size_t denominator =
        frame.photosite ? frame.image.width() * frame.image.height() : samples.size();
    const float minimum = stack.options.acceptance.minimum_integrated_fraction;
    // With a minimum of 0.5 and a denominator of 8000 the count may stop once 4000 samples are
    // integrated. A frame that falls short never reaches that number, so the fraction reported in
    // its rejection comes from a full count.
    const FrameSampleTally would = count_frame_samples(stack.accumulators, samples, rejection, frame.weights,
                                                       fewest_integrated_samples(minimum, denominator));
    const float would_fraction = float(would.integrated) / float(denominator);
    if (minimum > would_fraction) return refuse(stack, FrameRejection::integrated_fraction(would_fraction, minimum));

    // The tally is taken afresh because the figures of the trial count may be partial. From here
    // on the frame is in, and no later step refuses it.
    const FrameSampleTally tally = accumulate_frame_samples(stack.accumulators, samples, rejection, frame.weights);
    const float fraction = float(tally.integrated) / float(denominator);
    ++stack.accepted_frames;
    // Goes with the ledger entry added below: the store holds one state per ledger record, in the
    // same order, so neither may be added without the other.
    if (stack.retention) stack.retention->append_admitted_frame(std::move(staged).keep());
    const std::size_t sources = stack.calibration_sources.size();
    // Built before the ledger entry, which moves the mapping, noise and weights out of the frame.
    AdmittedFrameFigures figures = admitted_figures(frame, tally, fraction);
    stack.ledger.push_back(AdmittedFrameRecord{
        .source = std::move(sourced.source),
        .registration = std::move(frame.mapping),
        .noise = std::move(frame.noise),
        .weights = std::move(frame.weights),
        .calibration_source = static_cast<std::uint32_t>(sources == 0 ? 0 : sources - 1),
    });
    return figures;
}

base::Buffer<float> take_spare_samples(LiveStack& stack) {
    if (stack.spare_samples.empty()) return {};
    // Last in, first out; the buffer leaves the stack, so two pushes cannot share it.
    base::Buffer<float> samples = std::move(stack.spare_samples.back());
    stack.spare_samples.pop_back();
    return samples;
}

std::expected<void, StackError> require_raw_frame_input(const LiveStack& stack) {
    if (stack.input_mode == LiveInputMode::PreparedOnly)
        return std::unexpected(StackError::stacking(prepared_only_text));
    return {};
}

PreparationContext preparation_context(const LiveStack& stack) {
    // The context refers to the stack's own members and borrows the retention pointer, so the
    // stack must neither move nor be destroyed while it is in use. The cancel poll stays null
    // until the caller sets it.
    return PreparationContext{stack.calibration, stack.options,
                              RegistrationReference{stack.reference, stack.reference_stars, stack.options,
                                                    stack.reference_noise},
                              stack.retention.get()};
}

std::expected<PreparedFrameOutcome, StackError> prepare_raw_frame_for_admission(const PreparationContext& context,
                                                                                SourceFrame frame,
                                                                                base::Buffer<float> reused_samples) {
    // Recorded first, since the frame is moved into calibration on the next line.
    std::optional<FrameSourceRecord> source = record_frame_source(frame);
    auto prepared = calibrate_and_demosaic(std::move(frame), context.calibration, context.options);
    // Returned as a value, not an error, so admission counts the frame as rejected and the stack
    // carries on.
    if (!prepared) return preparation_rejection(prepared.error());
    if (context.cancel != nullptr && context.cancel->should_stop()) return std::unexpected(StackError::cancelled());
    RegistrationOutcome registration = VANTU_TRY(register_frame(context.reference, std::move(prepared->frame.image),
                                                                prepared->bayer, context.retention,
                                                                std::move(reused_samples), context.cancel));
    return registration_outcome_record(std::move(registration), std::move(source));
}

std::expected<FrameOutcome, StackError> push_raw_frame(LiveStack& stack, SourceFrame frame,
                                                       base::CancelPoll* cancel) {
    // Checked before the warning is queued or a spare buffer is taken, so a refused call leaves
    // the stack as it was.
    VANTU_TRY(require_raw_frame_input(stack));
    note_unread_bayer_pattern(stack, unread_bayer_pattern(frame));
    PreparationContext context = preparation_context(stack);
    context.cancel = cancel;
    // An error or a cancellation returns here, ahead of admission, leaving the accumulators,
    // counters and ledger untouched.
    PreparedFrameOutcome prepared =
        VANTU_TRY(prepare_raw_frame_for_admission(context, std::move(frame), take_spare_samples(stack)));
    return integrate_prepared_frame(stack, std::move(prepared));
}

}  // namespace vantu::stacking
