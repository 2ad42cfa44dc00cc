/*
 * Turns one frame into a record ready for the stack, or into a rejection. Star matching gives the
 * transform, resampling puts the frame on the reference grid, and a normalization map is fitted
 * there; the pixels are then staged, normalized and weighted. The source frame has to stay intact
 * until the end, because the fit, the photosite resampling and the noise estimate all read it
 * after the first resampling. A frame that misses a limit comes back as a rejection value, while
 * cancellation and failures of resampling or mapping come back as errors.
 */
#include "stacking/registration/frame_registration.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "stacking/normalization/apply_normalization_map.hpp"
#include "stacking/normalization/background_sample_layout.hpp"
#include "stacking/normalization/normalization_fit.hpp"
#include "stacking/normalization/normalization_sampling.hpp"
#include "stacking/normalization/star_photometric_gains.hpp"
#include "stacking/registration/frame_star_registration.hpp"
#include "stacking/registration/frame_weights.hpp"
#include "stacking/registration/transform_acceptance.hpp"
#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "stacking/snr/image_noise.hpp"

namespace vantu::stacking {
namespace {

// The message of an error of the expected kind, the whole display text of any other.
std::string rejection_text(const StackError& error, StackError::Kind expected) {
    return error.kind() == expected ? error.message() : error.display();
}

std::optional<FrameRejection> gain_range_rejection(const NormalizationMap& map,
                                                   const FrameAcceptanceCriteria& acceptance) {
    // The minimum and maximum need a non-empty range, so the map must hold at least one gain.
    const auto [lowest, highest] = std::ranges::minmax(map.gains);
    // With limits of 0.5 and 2, gains of 0.8 and 2.3 are refused because of the higher one. The
    // negated comparisons also refuse an extreme that is not a number.
    if (!(acceptance.minimum_normalization_gain <= lowest) || !(highest <= acceptance.maximum_normalization_gain))
        return FrameRejection::normalization_gain_range(lowest, highest, acceptance.minimum_normalization_gain,
                                                        acceptance.maximum_normalization_gain);
    return std::nullopt;
}

// 32-bit sum in list order from -0.0, divided in 32 bits.
float mean_of(std::span<const float> values) {
    // Adding to -0.0 leaves each value as it is, so a list of negative zeros keeps its sign, which
    // a start from 0.0 would lose. An empty list gives a result that is not a number.
    float sum = -0.0f;
    for (float v : values) sum += v;
    return sum / float(values.size());
}

bool integrates_photosites(const StackOptions& options) {
    return options.cfa_integration == CfaIntegration::BayerDrizzle;
}

}  // namespace

std::expected<RegistrationOutcome, StackError> register_frame(const RegistrationReference& reference,
                                                              StackImage frame, const BayerLayout& layout,
                                                              RetainedFrameStore* store,
                                                              base::Buffer<float> reused_samples,
                                                              base::CancelPoll* cancel) {
    // Without a poll the frame cannot be cancelled and this check succeeds each time.
    const auto stop = [cancel]() -> std::expected<void, StackError> {
        if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
        return {};
    };
    const StackOptions& options = reference.options;
    const FrameAcceptanceCriteria& acceptance = options.acceptance;
    if (frame.channels() != reference.image.channels())
        return FrameRejection::incompatible_image("frame has " + std::to_string(frame.channels()) +
                                                  " channel(s) but stack has " +
                                                  std::to_string(reference.image.channels()));

    // The buffer the frame will be resampled into serves as the detection plane first.
    auto stars = register_frame_stars(reference.model, frame, reused_samples);
    if (!stars) return FrameRejection::registration_failed(rejection_text(stars.error(), StackError::Kind::Registration));
    const StarRegistration& registration = *stars;
    // Limits on the transform are tested before resampling, so a badly matched frame does not pay
    // for that work.
    if (auto rejection = transform_rejection(registration, acceptance)) return std::move(*rejection);
    VANTU_TRY(stop());

    // The warp is held by reference and not copied, so `stars` must outlive each use of the
    // transform, down to the photosite resampling.
    const ResampleTransform transform = registration.warp
                                            ? ResampleTransform(std::cref(*registration.warp))
                                            : ResampleTransform(registration.similarity);
    const ResamplingMode mode =
        options.interpolation == Interpolation::Lanczos3 ? ResamplingMode(Lanczos3Sampling{}) : BilinearSampling{};
    const std::uint64_t width = reference.image.width(), height = reference.image.height();
    const GridRegion whole_grid{0, 0, width, height};
    StackImage resampled = VANTU_TRY(
        resample_to_reference_grid(frame, width, height, whole_grid, transform, mode, std::move(reused_samples)));

    // Samples are counted over all channels: 90 finite ones out of 120 make 0.75, which a minimum
    // of 0.8 refuses. The negated test below also refuses a fraction that is not a number.
    const float overlap_fraction =
        float(count_finite_samples(resampled.samples())) / float(resampled.samples().size());
    if (!(acceptance.minimum_overlap_fraction <= overlap_fraction))
        return FrameRejection::overlap_fraction(overlap_fraction, acceptance.minimum_overlap_fraction);

    // Left empty for the other normalization kinds; the fit receives it either way.
    std::optional<std::vector<float>> star_gains;
    if (options.normalization.kind == NormalizationKind::LocalBackground)
        star_gains = star_photometric_gains(reference.image, resampled, reference.model.stars);
    auto fitted = fit_normalization_map(reference.image, ResampledFrame{resampled, frame, transform},
                                        options.normalization, star_gains);
    if (!fitted)
        return FrameRejection::normalization_failed(rejection_text(fitted.error(), StackError::Kind::Normalization));
    NormalizationMap map = std::move(*fitted);
    if (auto rejection = gain_range_rejection(map, acceptance)) return std::move(*rejection);
    // The last point where a stop is honoured. Past it files may be staged, and the frame runs
    // through to acceptance, rejection or an error.
    VANTU_TRY(stop());

    // Asking for drizzle is not enough, since the frame must also have a known pattern. Without
    // one it keeps the first resampling, yet `raw` below is still true unless normalization is by
    // local background.
    const bool photosite = integrates_photosites(options) && layout.pattern.has_value();
    std::optional<std::vector<float>> background_samples;
    // Taken from the first resampling, so this has to come before the photosite pass replaces
    // those pixels.
    if (store != nullptr) background_samples = optional_background_samples(store->sample_layout(), resampled);
    const bool raw = integrates_photosites(options) &&
                     (layout.pattern.has_value() || options.normalization.kind != NormalizationKind::LocalBackground);
    if (photosite) {
        const PhotositeSampling sampling{*layout.pattern, layout.x_offset, layout.y_offset};
        // Replaces only the pixels. The overlap fraction and the normalization map remain those of
        // the first resampling, and the map is applied to the new pixels further down.
        resampled = VANTU_TRY(resample_to_reference_grid(frame, width, height, whole_grid, transform, sampling));
    }
    // A frame rejected after staging takes its staged files with it.
    StagedFrameFiles staged;
    // Staging comes before the map is applied, so the store receives the pixels without
    // normalization. Swapping the two steps would change what is staged.
    if (store != nullptr) staged = StagedFrameFiles(stage_registered_frame(*store, resampled, background_samples, raw));
    if (options.normalization.kind != NormalizationKind::None) {
        if (auto applied = apply_normalization_map_checked(map, resampled); !applied)
            return FrameRejection::normalization_failed(
                rejection_text(applied.error(), StackError::Kind::Normalization));
    }

    std::vector<float> noise, weights;
    if (options.weighting.kind == WeightingKind::InverseNoiseVariance) {
        // Measured on the frame before resampling, because interpolation mixes neighbouring pixels
        // and so alters their noise. The map then brings the figure to the scale of the normalized
        // pixels.
        const auto measured = estimate_image_noise(frame);
        if (!measured) return FrameRejection::incompatible_image("frame noise could not be measured for weighting");
        noise = scale_noise_by_mean_gain(*measured, map);
        weights = clamp_frame_weights(noise, reference.noise, options.weighting);
    }

    // The means must be read here, before the map is moved into the mapping. The frame gives up
    // its samples only now, when nothing reads them any more.
    auto accepted = std::make_unique<RegisteredFrame>(RegisteredFrame{
        .image = std::move(resampled),
        .noise = std::move(noise),
        .weights = std::move(weights),
        .staged = {},
        .mapping = {},
        .similarity = registration.similarity,
        .matched_stars = registration.matched_stars,
        .rms_pixels = registration.rms_pixels,
        .drift_pixels = registration.drift_pixels,
        .mean_gain = mean_of(map.gains),
        .mean_offset = mean_of(map.offsets),
        .overlap_fraction = overlap_fraction,
        .photosite = photosite,
        .source_storage = std::move(frame).take_samples(),
    });
    accepted->mapping = VANTU_TRY(make_registered_frame_mapping(width, height, registration.similarity, std::move(map)));
    VANTU_TRY(new_polynomial_warp(accepted->mapping, registration.warp));
    // Until this point the local variable owns the staged files, so a failure while building the
    // mapping still removes them; from here on the record owns them.
    accepted->staged = std::move(staged);
    return accepted;
}

}  // namespace vantu::stacking
