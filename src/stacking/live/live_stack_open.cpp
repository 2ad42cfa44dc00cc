/*
 * Builds a live stack from its first frame. A raw frame is calibrated and demosaiced, then follows
 * the same path as prepared pixels: options are checked, stars and noise are obtained, and the
 * stack is assembled around the reference. The alignment argument decides the rest. A Bayer layout
 * means the reference is integrated as the first ledger entry, while an external alignment
 * supplies its own stars and noise and leaves the accumulators and ledger empty.
 */
#include "stacking/live/live_stack.hpp"

#include <cmath>
#include <utility>

#include "base/result.hpp"
#include "platform/files/file_identity.hpp"
#include "stacking/live/raw_frame_preparation.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/options/stack_options_validation.hpp"
#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "stacking/snr/image_noise.hpp"

namespace vantu::stacking {
namespace {

constexpr const char* unmeasurable_reference_text = "frame weighting needs a reference frame whose noise can be measured";

bool weights_by_noise(const StackOptions& options) {
    // Decides together whether noise is measured, weight sums are kept and weights are recorded,
    // so these agree within one stack.
    return options.weighting.kind == WeightingKind::InverseNoiseVariance;
}

// The reference frame integrated with rejection off and weight 1.0, and its ledger record.
std::expected<AdmittedFrameRecord, StackError> integrate_reference(LiveStack& stack) {
    const std::optional<StackImage> photosites =
        VANTU_TRY(photosite_reference(stack.reference, stack.options, stack.reference_bayer));
    // Refers into `photosites` when that holds an image, so the optional must outlive this
    // reference.
    const StackImage& integrated = photosites ? *photosites : stack.reference;
    // There is no earlier mean to test against, so rejection is off; the empty weight list counts
    // as 1.0 for each sample.
    accumulate_frame_samples(stack.accumulators, integrated.samples(), std::nullopt, {});
    const std::size_t channels = stack.reference.channels();
    // The reference defines the grid, so its mapping is the identity in both position and
    // normalization. Its weights are written out as 1.0 per channel only under noise weighting,
    // three channels giving {1, 1, 1}, to match the records of later frames.
    AdmittedFrameRecord record{
        .source = std::nullopt,
        .registration = VANTU_TRY(make_registered_frame_mapping(stack.reference.width(), stack.reference.height(),
                                                                SimilarityTransform{},
                                                                identity_normalization_map(stack.reference))),
        .noise = stack.reference_noise,
        .weights = weights_by_noise(stack.options) ? std::vector<float>(channels, 1.0f) : std::vector<float>(),
        .calibration_source = 0,
    };
    return record;
}

}  // namespace

std::expected<std::optional<StackImage>, StackError> photosite_reference(const StackImage& reference,
                                                                         const StackOptions& options,
                                                                         const BayerLayout& bayer) {
    // No image here is a normal result, not a failure: the caller then integrates the reference as
    // it stands.
    if (options.cfa_integration != CfaIntegration::BayerDrizzle || !bayer.pattern) return std::nullopt;
    if (reference.channels() != 3)
        return std::unexpected(StackError::registration("photosite sampling needs a debayered three-channel source"));
    // The region, the output size and the identity transform all keep the reference's own grid, so
    // this pass selects photosites without moving the image.
    const GridRegion whole_grid{0, 0, reference.width(), reference.height()};
    const PhotositeSampling sampling{*bayer.pattern, bayer.x_offset, bayer.y_offset};
    return VANTU_TRY(resample_to_reference_grid(reference, reference.width(), reference.height(), whole_grid,
                                                SimilarityTransform{}, sampling));
}


std::expected<std::vector<float>, StackError> measure_reference_noise(const StackImage& image) {
    auto noise = estimate_image_noise(image);
    if (!noise) return std::unexpected(StackError::stacking(unmeasurable_reference_text));
    // One bad channel fails the whole reference. Weighting by inverse variance divides by the
    // squared noise, so a zero, negative or non-finite value cannot be used.
    for (float value : *noise)
        if (!std::isfinite(value) || !(value > 0.0f))
            return std::unexpected(StackError::stacking(unmeasurable_reference_text));
    return std::move(*noise);
}

std::expected<LiveStack, StackError> open_live_stack_prepared(StackImage reference,
                                                              std::vector<fits::FitsCard> reference_headers,
                                                              FrameMetadata reference_metadata,
                                                              CalibrationSet calibration, StackOptions options,
                                                              LiveInputMode input_mode, StackAlignment alignment) {
    VANTU_TRY(validate_stack_options(options));
    // Points into `alignment`, whose parts are moved out one by one below, so it also serves later
    // as the flag for an external reference.
    ExternalAlignment* external = std::get_if<ExternalAlignment>(&alignment);
    std::optional<ReferenceStarModel> stars;
    std::vector<float> noise;
    if (external != nullptr) {
        stars = std::move(external->stars);
        noise = std::move(external->noise);
    } else {
        stars = VANTU_TRY(select_reference_stars(reference, options.registration));
        // Measured while `reference` still holds its pixels; it is moved into the stack further
        // down.
        if (weights_by_noise(options)) noise = VANTU_TRY(measure_reference_noise(reference));
    }
    // Read before the move of `reference`, since the accumulators need one element per sample: a
    // 100 x 80 grid with three channels takes 24000.
    const std::size_t samples = reference.samples().size();
    const bool weighted = weights_by_noise(options);
    const bool integrates_reference = external == nullptr;
    // The calibration sources start with one default entry, so index 0 is valid for the first
    // ledger record. The Bayer layout is read from the variant only without an external alignment,
    // because std::get throws on the wrong alternative.
    LiveStack stack{
        .calibration = std::move(calibration),
        .reference_metadata = std::move(reference_metadata),
        .options = options,
        .reference = std::move(reference),
        .reference_stars = std::move(*stars),
        .reference_noise = std::move(noise),
        .accumulators = new_live_accumulators(samples, weighted),
        .reference_headers = std::move(reference_headers),
        .input_paths = {},
        .ledger = {},
        .calibration_sources = {CalibrationSource()},
        .external_reference = std::nullopt,
        .reference_image_path = std::nullopt,
        .reference_bayer = external != nullptr ? BayerLayout{} : std::get<BayerLayout>(alignment),
        .accepted_frames = 0,
        .rejected_frames = 0,
        .input_mode = input_mode,
        .reference_integrated = integrates_reference,
    };
    // Here `reference` only supplies the grid and the pixels kept in the stack; both counters stay
    // 0 and the first ledger entry will come from a later push.
    if (external != nullptr) {
        stack.external_reference = std::move(external->image);
        return stack;
    }
    // If integration fails the half-built stack is dropped with the error. On success the ledger
    // and the accepted count both stand at one.
    stack.ledger.push_back(VANTU_TRY(integrate_reference(stack)));
    stack.accepted_frames = 1;
    return stack;
}

std::optional<FrameSourceRecord> record_frame_source(const SourceFrame& frame) {
    // Pixels that came from memory have no path and so no source to record.
    if (frame.path.empty()) return std::nullopt;
    FrameSourceRecord record{frame.path, std::nullopt, platform::read_file_identity(frame.path)};
    if (frame.declared_bounds) {
        const auto [low, high] = *frame.declared_bounds;
        const float scale = static_cast<float>(high);
        // Full scale is kept only for a range that starts at exactly 0 with a positive top that is
        // finite as a float: bounds 0 and 65535 give 65535, while 1 and 65535 leave it absent.
        if (low == 0.0 && high > 0.0 && std::isfinite(scale)) record.full_scale = scale;
    }
    return record;
}

std::expected<LiveStack, StackError> open_live_stack_from_frame(SourceFrame frame, CalibrationSet calibration,
                                                                StackOptions options) {
    // The source, the pattern text and the metadata are all read from the frame before it is moved
    // into preparation.
    std::optional<FrameSourceRecord> source = record_frame_source(frame);
    const std::optional<std::string> unread_pattern = unread_bayer_pattern(frame);
    FrameMetadata metadata = read_frame_metadata(
        frame.header_cards, FrameShape{frame.image.width(), frame.image.height(), frame.image.channels()},
        frame.exposure_seconds, frame.bayer.pattern);
    PreparedRawFrame prepared = VANTU_TRY(prepare_raw_frame(std::move(frame), calibration, options));
    // Passing a Bayer layout as the alignment selects the path that integrates the reference.
    LiveStack stack = VANTU_TRY(open_live_stack_prepared(
        std::move(prepared.frame.image), std::move(prepared.frame.header_cards), std::move(metadata),
        std::move(calibration), options, LiveInputMode::CalibrateAndPrepare, prepared.bayer));
    // The ledger cannot be empty here, because opening without an external alignment has just
    // added the reference's record, with no source yet.
    stack.ledger.front().source = std::move(source);
    note_unread_bayer_pattern(stack, unread_pattern);
    return stack;
}

}  // namespace vantu::stacking
