#pragma once

// The running live stack: everything a later push, snapshot, checkpoint or finish needs,
// with its openers, frame admission and finishing. Only the caller that holds the stack
// changes it, in admission order; the accumulator passes run on the pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fits/fits_card.hpp"
#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/frame_rejection.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/live/calibration_source.hpp"
#include "stacking/live/live_accumulators.hpp"
#include "stacking/normalization/registered_frame_mapping.hpp"
#include "stacking/options/stack_options.hpp"
#include "stacking/registration/frame_registration.hpp"
#include "stacking/registration/reference_star_model.hpp"
#include "stacking/reload/admitted_frame_reload.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Where a frame read from a file came from; pixels supplied by the caller have none.
using FrameSourceRecord = AdmittedFrameSource;

// A stack opened from a raw frame (or against an external reference) calibrates and prepares
// raw frames; one opened from prepared pixels refuses them.
enum class LiveInputMode { CalibrateAndPrepare, PreparedOnly };

// One entry of the ledger of admitted frames.
struct AdmittedFrameRecord {
    std::optional<FrameSourceRecord> source{};
    RegisteredFrameMapping registration{};  // onto the reference grid, with the fitted normalization
    std::vector<float> noise{};    // per channel; empty under equal weighting
    std::vector<float> weights{};  // per channel; empty under equal weighting
    std::uint32_t calibration_source = 0;  // index into LiveStack::calibration_sources
};

struct LiveStack {
    CalibrationSet calibration{};
    FrameMetadata reference_metadata{};
    StackOptions options{};  // validated at opening
    // Its width, height and channels are the stack's grid.
    StackImage reference;
    ReferenceStarModel reference_stars{};
    std::vector<float> reference_noise{};  // per channel, positive; empty under equal weighting
    LiveAccumulators accumulators{};
    std::vector<fits::FitsCard> reference_headers{};
    std::vector<std::filesystem::path> input_paths{};  // canonical where the file system resolves them
    std::vector<AdmittedFrameRecord> ledger{};          // admission order, the integrated reference first
    // One per calibration set used; every ledger record names the entry last when it was admitted.
    std::vector<CalibrationSource> calibration_sources{};
    std::optional<StackImage> external_reference{};
    std::optional<std::filesystem::path> reference_image_path{};
    BayerLayout reference_bayer{};
    std::uint32_t accepted_frames = 0;  // the integrated reference included
    std::uint32_t rejected_frames = 0;
    LiveInputMode input_mode = LiveInputMode::CalibrateAndPrepare;
    bool reference_integrated = false;
    // Frames kept for reintegration, one state per ledger record; absent until asked for.
    std::unique_ptr<RetainedFrameStore> retention{};
    // Sample buffers of frames already integrated (at most two), written over by the next
    // push rather than taking fresh pages the kernel must clear.
    std::vector<base::Buffer<float>> spare_samples{};
    // Warnings for the caller to show, oldest first; each kind is queued once per stack.
    std::vector<std::string> pending_warnings{};
    bool unread_bayer_pattern_warned = false;
};

// Queues, the first time only, the warning that frames whose BAYERPAT (`value`, as written)
// names no Bayer layout are stacked as one channel.
void note_unread_bayer_pattern(LiveStack& stack, const std::optional<std::string>& value);

// The queued warnings, oldest first; the queue is left empty.
std::vector<std::string> take_stack_warnings(LiveStack& stack);

// What a stack aligned to an external image takes from it, prepared by its opener.
struct ExternalAlignment {
    StackImage image;
    std::vector<float> noise;  // of the frame that opens the stack
    ReferenceStarModel stars;  // of the external image
};

// The external reference, or the Bayer layout of the reference frame.
using StackAlignment = std::variant<ExternalAlignment, BayerLayout>;

// Opens on prepared pixels: options validated, the reference star model and (under noise
// weighting) noise measured, and, without an external reference, the reference integrated
// with rejection off. Every input is consumed, also on failure.
std::expected<LiveStack, StackError> open_live_stack_prepared(StackImage reference,
                                                              std::vector<fits::FitsCard> reference_headers,
                                                              FrameMetadata reference_metadata,
                                                              CalibrationSet calibration, StackOptions options,
                                                              LiveInputMode input_mode, StackAlignment alignment);

// Opens on a raw frame as read from a file: calibrated and demosaiced, then as above; the
// frame's source becomes that of the reference's ledger record.
std::expected<LiveStack, StackError> open_live_stack_from_frame(SourceFrame frame, CalibrationSet calibration,
                                                                StackOptions options);

// A stack aligned to a shared reference image, with the candidate that became its channel
// reference and, in candidate order, each earlier candidate registration turned away.
struct ReferenceImageOpening {
    LiveStack stack;
    std::size_t chosen = 0;
    std::vector<std::pair<std::size_t, std::string>> skipped;  // (position, rejection text)
};

// Opens against the reference image: its grid, stars and header cards; the first candidate
// that registers onto it becomes the reference frame; nothing is integrated. The image is
// read and analysed once; an unreadable or unpreparable candidate, a registration error or
// an incompatible image ends the call at once, any other rejection moves to the next one.
std::expected<ReferenceImageOpening, StackError> open_live_stack_with_reference_image(
    const std::filesystem::path& reference_image, std::span<const std::filesystem::path> candidates,
    CalibrationSet calibration, StackOptions options);

// The reference on its own grid as the opening integrates it: photosite-sampled under
// "bayer_drizzle" when it had a pattern, else none (the reference image itself).
std::expected<std::optional<StackImage>, StackError> photosite_reference(const StackImage& reference,
                                                                         const StackOptions& options,
                                                                         const BayerLayout& bayer);

// The source record of a frame read from a file; never fails: an unreadable identity is absent.
std::optional<FrameSourceRecord> record_frame_source(const SourceFrame& frame);

// The per-channel noise of a frame that will serve as the weighting reference.
std::expected<std::vector<float>, StackError> measure_reference_noise(const StackImage& image);

// Appends the canonical form of the path, or the path as passed when it has none.
void register_input_path(LiveStack& stack, const std::filesystem::path& path);

// The paths in canonical form (as passed when they do not resolve), in order, or the
// stacking error "stack input path {} is used more than once" naming the first repeat.
std::expected<std::vector<std::filesystem::path>, StackError> distinct_input_paths(
    std::span<const std::filesystem::path> paths);

// The input paths, then the path of the image the stack is aligned to when there is one.
std::vector<std::filesystem::path> list_stack_inputs(const LiveStack& stack);

// ---- Admission ----

struct AdmittedFrameFigures {
    std::vector<float> noise;    // per channel; empty under equal weighting
    std::vector<float> weights;  // per channel; empty under equal weighting
    NormalizationMap normalization;
    SimilarityTransform similarity;  // rotation in radians
    std::uint64_t matched_stars = 0;
    double rms_pixels = 0.0;
    double drift_pixels = 0.0;
    std::uint64_t accepted_samples = 0;  // integrated
    std::uint64_t rejected_samples = 0;  // refused by the online test
    float mean_gain = 0.0f;
    float mean_offset = 0.0f;
    float overlap_fraction = 0.0f;
    float integrated_fraction = 0.0f;
};

// The result of pushing one frame.
using FrameOutcome = std::variant<FrameRejection, AdmittedFrameFigures>;

struct SourcedRegisteredFrame {
    std::unique_ptr<RegisteredFrame> frame;
    std::optional<FrameSourceRecord> source;
};

// What integrate_prepared_frame takes: a frame refused before integration, or a registered
// frame with its source.
using PreparedFrameOutcome = std::variant<FrameRejection, SourcedRegisteredFrame>;

// Joins the source to a registered frame; with a rejection the source is dropped.
PreparedFrameOutcome registration_outcome_record(RegistrationOutcome registration,
                                                 std::optional<FrameSourceRecord> source);

// The one admission every push shares: the integrated-fraction gate, the online update,
// the counters and the ledger. A registered frame's buffers become the stack's spares.
FrameOutcome integrate_prepared_frame(LiveStack& stack, PreparedFrameOutcome prepared);

// A spare sample buffer of the stack, or an empty one.
base::Buffer<float> take_spare_samples(LiveStack& stack);

// A prepared-only stack refuses raw frames; callers check before reading a file.
std::expected<void, StackError> require_raw_frame_input(const LiveStack& stack);

// What preparing a raw frame reads of its stack. Admission changes none of it, so later
// frames may be prepared on other threads while earlier ones are admitted.
struct PreparationContext {
    const CalibrationSet& calibration;
    const StackOptions& options;
    RegistrationReference reference;
    // Where registration stages the frame for reintegration; null when the stack keeps none.
    RetainedFrameStore* retention;
    base::CancelPoll* cancel = nullptr;  // asked between stages; none: never stopped
};

PreparationContext preparation_context(const LiveStack& stack);

// A raw frame read from a file (consumed), calibrated, demosaiced and registered, with its
// source record; `reused_samples` as for register_frame. A calibration or demosaic failure
// is the frame's rejection; fails only when registration fails or the context's poll stops it.
std::expected<PreparedFrameOutcome, StackError> prepare_raw_frame_for_admission(
    const PreparationContext& context, SourceFrame frame, base::Buffer<float> reused_samples = {});

// A raw frame read from a file (consumed): calibrated, demosaiced, registered and admitted.
// Fails, counting nothing, only on a prepared-only stack, when registration fails or when
// `cancel` stops it; it is asked only before admission, so a frame is wholly in or out.
std::expected<FrameOutcome, StackError> push_raw_frame(LiveStack& stack, SourceFrame frame,
                                                       base::CancelPoll* cancel = nullptr);

// ---- Results ----

struct LiveStackImages {
    StackImage mean;      // NaN where nothing was integrated, unless filled
    StackImage variance;  // second moment / (coverage - 1) where coverage >= 2, else 0
    base::Buffer<std::uint32_t> coverage;
    base::Buffer<std::uint32_t> rejection;
    std::uint32_t accepted_frames = 0;
    std::uint32_t rejected_frames = 0;
};

// The images of the stack so far; the stack is unchanged.
std::expected<LiveStackImages, StackError> snapshot_live_stack(const LiveStack& stack);

// Consumes the stack, also when wrapping the images fails.
std::expected<LiveStackImages, StackError> finish_live_accumulators(LiveStack stack);

}  // namespace vantu::stacking
