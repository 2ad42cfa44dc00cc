/*
 * Brings an admitted frame back from its source file and places it on the reference grid.
 * Reloading and demosaicing are one step shared by two entry points; resampling then follows
 * either the ordinary mapping or a registered mapping that samples photosites where a Bayer
 * pattern is known. Mapping for retention starts from an already prepared image instead of the
 * file.
 */
#include "stacking/replay/admitted_frame_preparation.hpp"

#include <utility>

#include "base/result.hpp"
#include "stacking/demosaic/debayer_frame.hpp"
#include "stacking/live/raw_frame_preparation.hpp"

namespace vantu::stacking {
namespace {

bool lanczos(const LiveStack& stack) { return stack.options.interpolation == Interpolation::Lanczos3; }

ResamplingMode interpolation_mode(const LiveStack& stack) {
    return lanczos(stack) ? ResamplingMode(Lanczos3Sampling{}) : ResamplingMode(BilinearSampling{});
}

// The pattern must be present, as it is dereferenced here; callers test it first.
ResamplingMode photosite_mode(const BayerLayout& layout) {
    return PhotositeSampling{*layout.pattern, layout.x_offset, layout.y_offset};
}

GridRegion whole_grid(const RegisteredFrameMapping& mapping) {
    return {0, 0, mapping.reference_width, mapping.reference_height};
}

}  // namespace

bool integrates_photosites(const LiveStack& stack) {
    return stack.options.cfa_integration == CfaIntegration::BayerDrizzle;
}

// The layout is returned beside the demosaiced frame because photosite sampling later needs its
// pattern and offsets.
std::expected<PreparedRawFrame, StackError> reload_and_demosaic(const LiveStack& stack,
                                                                const AdmittedFrameRecord& record,
                                                                const CalibrationSet& calibration) {
    SourceFrame reloaded = VANTU_TRY(reload_admitted_frame(stack.options.cosmetic, record.source, calibration));
    auto [frame, layout] = VANTU_TRY(debayer_frame(std::move(reloaded), stack.options.demosaic));
    return PreparedRawFrame{std::move(frame), layout};
}

// Passes no Bayer layout on, so the image takes the ordinary mapping whatever the stack's CFA
// integration setting.
std::expected<StackImage, StackError> reprepare_admitted_frame(const LiveStack& stack,
                                                               const AdmittedFrameRecord& record,
                                                               const CalibrationSet& calibration) {
    const PreparedRawFrame prepared = VANTU_TRY(reload_and_demosaic(stack, record, calibration));
    return map_frame_to_reference(stack.reference, record.registration, prepared.frame.image, lanczos(stack));
}

std::expected<RetainedForm, StackError> map_frame_for_retention(const LiveStack& stack,
                                                                const AdmittedFrameRecord& record,
                                                                const StackImage& prepared,
                                                                const BayerLayout& layout) {
    // In a BayerDrizzle stack, a frame with a pattern goes direct under any normalization, while
    // one without a pattern does so unless the normalization is LocalBackground. Other stacks
    // always take the ordinary mapping.
    const bool direct = integrates_photosites(stack) &&
                        (layout.pattern || stack.options.normalization.kind != NormalizationKind::LocalBackground);
    if (!direct)
        return RetainedForm{
            VANTU_TRY(map_frame_to_reference(stack.reference, record.registration, prepared, lanczos(stack))), false};
    // This function receives no normalization map for the frame, so the mapping is built with an
    // identity map. The flag stored beside the image, true here and false above, tells the two
    // forms apart.
    const RegisteredFrameMapping unnormalized =
        VANTU_TRY(build_registered_frame_mapping(record.registration, identity_normalization_map(stack.reference)));
    // A frame without a pattern has no photosites to select, so it uses the stack's interpolation
    // even on the direct path.
    const ResamplingMode mode = layout.pattern ? photosite_mode(layout) : interpolation_mode(stack);
    return RetainedForm{
        VANTU_TRY(resample_with_registered_mapping(unnormalized, prepared, whole_grid(unnormalized), mode)), true};
}

// Unlike the retention mapping, this builds the caller's normalization map into the mapping. The
// sampling mode depends on the frame's own pattern alone; whether the stack integrates photosites
// is not tested here.
std::expected<StackImage, StackError> prepare_photosite_pass_frame(const LiveStack& stack,
                                                                   const AdmittedFrameRecord& record,
                                                                   const CalibrationSet& calibration,
                                                                   const NormalizationMap& map) {
    const PreparedRawFrame prepared = VANTU_TRY(reload_and_demosaic(stack, record, calibration));
    const RegisteredFrameMapping mapping = VANTU_TRY(build_registered_frame_mapping(record.registration, map));
    const ResamplingMode mode = prepared.bayer.pattern ? photosite_mode(prepared.bayer) : interpolation_mode(stack);
    return resample_with_registered_mapping(mapping, prepared.frame.image, whole_grid(mapping), mode);
}

}  // namespace vantu::stacking
