/*
 * Builds a master bias, dark or flat in one run: check the request, read and prepare each input in
 * path order, then integrate. During the reading pass bias and dark samples are folded into
 * running moments, while flat samples are appended to a scratch file. ReadingPass carries the
 * results from reading through the optional dark screening to integration, and its moments must
 * always describe exactly its accepted paths. Once a first input is accepted, a calibration
 * failure only sets that input aside; other errors end the build.
 */
#include "stacking/masters/master_build.hpp"

#include <cmath>
#include <utility>

#include "base/path_display.hpp"
#include "stacking/masters/dark_level_screening.hpp"
#include "stacking/masters/flat_integration.hpp"
#include "stacking/masters/leave_one_out_integration.hpp"
#include "stacking/masters/master_input_reader.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::stacking {
namespace {

StackError refused(std::string text) { return StackError::calibration(std::move(text)); }

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

// Returns the first broken rule as an error, before any frame is read. It has to run while the
// request still holds its bias and dark, because calibration_set_for empties both.
std::expected<void, StackError> check_request(std::span<const std::filesystem::path> paths, MasterKind kind,
                                              const MasterBuildRequest& request) {
    if (paths.size() < 2) return std::unexpected(refused("at least two calibration frames are required"));
    if (request.dark_level_screening) {
        if (kind != MasterKind::Dark)
            return std::unexpected(refused("level screening is only supported for dark masters"));
        if (!positive_finite(*request.dark_level_screening))
            return std::unexpected(refused("dark level screening needs a positive finite sigma limit"));
    }
    if (const auto& mask = request.star_mask) {
        if (kind != MasterKind::Flat) return std::unexpected(refused("star masking is only supported for flat masters"));
        // Finiteness is tested apart from the lower bounds because an infinite radius would pass a
        // plain >= 1. A missing saturation ceiling is valid; a given one must be positive and
        // finite.
        const bool valid = positive_finite(mask->detection_sigma) && std::isfinite(mask->halo_radius_multiplier) &&
                           mask->halo_radius_multiplier >= 1 && std::isfinite(mask->minimum_radius) &&
                           mask->minimum_radius >= 1 &&
                           (!mask->saturation_ceiling || positive_finite(*mask->saturation_ceiling)) &&
                           mask->required_coverage >= 2;
        if (!valid)
            return std::unexpected(StackError::flat_star_masking(
                "invalid star-mask thresholds, radius, or minimum coverage (at least two retained inputs required)"));
    }
    // Compares each path with all earlier ones, so 100 inputs cost 4950 comparisons. A frame
    // listed twice would weigh double in the master and make the spread look smaller than it is.
    // The error names the later of the two paths.
    for (std::size_t i = 1; i < paths.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (same_file_path(paths[j], paths[i]))
                return std::unexpected(refused("duplicate calibration input " + base::display_path(paths[i])));
    if (!positive_finite(request.sigma_low) || !positive_finite(request.sigma_high))
        return std::unexpected(refused("master rejection sigmas must be positive finite numbers"));
    if (request.exposure_seconds && !positive_finite(*request.exposure_seconds))
        return std::unexpected(refused("master exposure must be a positive finite number"));
    if (kind == MasterKind::Bias && (request.bias || request.dark))
        return std::unexpected(refused("bias masters cannot use bias or dark calibration inputs"));
    if (kind == MasterKind::Dark && request.dark)
        return std::unexpected(refused("dark masters cannot use a dark calibration input"));
    // Such a dark-flat removes only dark signal, so without a master bias the pedestal would stay
    // in the flat and distort its normalization.
    if (kind == MasterKind::Flat && request.dark && request.dark->bias_subtracted && !request.bias)
        return std::unexpected(refused("a bias-subtracted dark-flat also requires a master bias"));
    return {};
}

// Moves the request's masters into the set its inputs are calibrated with.
std::expected<CalibrationSet, StackError> calibration_set_for(MasterKind kind, MasterBuildRequest& request) {
    // std::exchange leaves the request's optionals empty, where a plain move would leave them
    // engaged around a moved-from value. Whatever must be known about the given masters has to be
    // noted before this call.
    std::optional<StackImage> bias = std::exchange(request.bias, std::nullopt);
    std::optional<MasterDarkEntry> dark = std::exchange(request.dark, std::nullopt);
    // check_request has already refused bias or dark masters for this kind, so the empty set drops
    // nothing.
    if (kind == MasterKind::Bias) return CalibrationSet{};
    return validate_master_set(std::move(bias), std::move(dark), std::nullopt);
}

// Reasons are kept in order and separated only between entries: two reasons "a" and "b" give "a;
// b", and an empty list gives an empty string.
std::string joined_reasons(const std::vector<RejectedMasterInput>& rejected) {
    std::string joined;
    for (const RejectedMasterInput& input : rejected) {
        if (!joined.empty()) joined += "; ";
        joined += input.reason;
    }
    return joined;
}

// The reading pass: the first input must prepare; later ones that fail a calibration check
// are set aside with their reason.
struct ReadingPass {
    std::vector<std::filesystem::path> accepted;
    std::vector<RejectedMasterInput> rejected;
    // MasterPassContext::reference points into this optional once the first input is accepted, so
    // it must stay in place for as long as the context is used.
    std::optional<MasterInputReference> reference;
    std::vector<fits::FitsCard> reference_cards;
    BayerLayout bayer;
    // Filled only when screening is requested, and then in step with `accepted`: entry i belongs
    // to accepted path i.
    std::vector<DarkLevel> dark_levels;
    std::uint64_t unmasked_saturated_samples = 0;
    std::uint64_t unknown_saturation_inputs = 0;
    // Sized from the first accepted input; stays empty for flats.
    RunningMoments moments;
    // Engaged for flats only.
    std::optional<FlatScratch> scratch;
};

std::expected<void, StackError> read_inputs(std::span<const std::filesystem::path> paths, MasterPassContext& context,
                                            ReadingPass& pass) {
    const MasterBuildRequest& request = context.request;
    const auto reader = spawn_master_input_reader(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (cancel_requested(request)) return std::unexpected(StackError::cancelled());
        report_master_progress(request, i, paths.size(), MasterStage::Reading);
        // take() is called exactly once per path, before any outcome is looked at, so each result
        // stays paired with its path even when an input is set aside.
        auto prepared = prepare_master_input(paths[i], reader->take(), context);
        if (!prepared) {
            // With nothing accepted yet any failure is final, so the reference is always the first
            // path. Later, only errors of the Calibration kind are survivable; a cancellation or
            // another kind of error still stops the pass.
            if (prepared.error().kind() != StackError::Kind::Calibration || pass.accepted.empty())
                return std::unexpected(std::move(prepared).error());
            pass.rejected.push_back({paths[i], prepared.error().message()});
            continue;
        }
        const std::span<const float> samples = prepared->image.samples();
        // Runs for the first input only. That input was prepared with no reference and no set
        // exposure; from here on both are in the context, and the following inputs are checked
        // against them. The equal dimensions this enforces also keep later sample spans as long as
        // the moments allocated here.
        if (!pass.reference) {
            pass.reference = master_input_reference(*prepared, context.kind);
            context.reference = &*pass.reference;
            pass.reference_cards = prepared->header_cards;
            pass.bayer = prepared->bayer;
            context.dark_set_exposure = prepared->exposure_seconds;
            if (context.kind != MasterKind::Flat) {
                pass.moments.mean.assign(samples.size(), 0.0f);
                pass.moments.second_moment.assign(samples.size(), 0.0f);
            }
        }
        // Must precede the fold below, whose n counts the current input: the first frame is folded
        // with n = 1, the second with n = 2.
        pass.accepted.push_back(paths[i]);
        if (request.dark_level_screening) pass.dark_levels.push_back(dark_level_and_noise(samples));
        pass.unmasked_saturated_samples += prepared->unmasked_saturated_samples;
        // The flag adds 0 or 1.
        pass.unknown_saturation_inputs += prepared->saturation_ceiling_unknown;
        if (context.kind == MasterKind::Flat)
            VANTU_TRY(pass.scratch->append(samples, request.cancel));
        else
            accumulate_running_moments(pass.moments, samples, static_cast<float>(pass.accepted.size()));
        // Hands the sample buffer back to the reader. `samples` views that buffer, so it must not
        // be read after this line.
        reader->recycle(std::move(prepared->image).take_samples());
    }
    report_master_progress(request, paths.size(), paths.size(), MasterStage::Reading);
    return {};
}

// Leaves out the darks that saw stray light and rebuilds the statistics without them.
std::expected<void, StackError> screen_for_stray_light(float sigma_limit, const MasterPassContext& context,
                                                       ReadingPass& pass) {
    // One optional reason comes back per dark level, and the levels run parallel to `accepted`, so
    // the same index serves both.
    const auto reasons = screen_dark_levels(pass.dark_levels, sigma_limit);
    std::vector<std::filesystem::path> kept;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (reasons[i])
            pass.rejected.push_back({pass.accepted[i], *reasons[i]});
        else
            kept.push_back(pass.accepted[i]);
    }
    // Nothing was left out, so the moments from the reading pass still match and the frames need
    // not be read again.
    if (kept.size() == pass.accepted.size()) return {};
    pass.accepted = std::move(kept);
    // The moments mix all the frames folded so far, so the kept ones are read and folded anew.
    // Without this the second pass would judge samples against a mean that still includes the
    // stray light.
    return rebuild_running_moments(pass.accepted, context, pass.moments);
}

}  // namespace

std::string_view master_rejection_name(MasterRejection rejection) {
    switch (rejection) {
        case MasterRejection::None: return "NONE";
        case MasterRejection::MedianMad: return "MEDIAN_MAD";
        case MasterRejection::LeaveOneOut: return "LEAVE_ONE_OUT";
    }
    // Reached only for a value outside the enumerators; the name is then empty.
    return {};
}

std::expected<MasterResult, StackError> build_master_frame(std::span<const std::filesystem::path> paths,
                                                           MasterKind kind, MasterBuildRequest request) {
    VANTU_TRY(check_request(paths, kind, request));
    // Noted now because calibration_set_for moves both masters out of the request, while the
    // result's flags are set at the very end.
    const bool bias_given = request.bias.has_value(), dark_given = request.dark.has_value();
    const bool dark_carries_bias = dark_given && !request.dark->bias_subtracted;
    std::optional<double> bias_carrying_dark_flat_exposure;
    // Here the dark-flat is the only thing removing the bias, which works only if its dark signal
    // fits the flats' exposure as it stands. Handing the exposure to the context makes
    // check_exposure refuse flats that differ.
    if (kind == MasterKind::Flat && !bias_given && dark_carries_bias)
        bias_carrying_dark_flat_exposure = request.dark->exposure_seconds;
    const CalibrationSet set = VANTU_TRY(calibration_set_for(kind, request));

    ReadingPass pass;
    if (kind == MasterKind::Flat) pass.scratch.emplace(VANTU_TRY(FlatScratch::create()));
    // The last two fields, the reference and the dark set's exposure, start empty and are filled
    // by read_inputs from the first input.
    MasterPassContext context{kind, request, set, bias_carrying_dark_flat_exposure, nullptr, std::nullopt};
    VANTU_TRY(read_inputs(paths, context, pass));
    if (request.dark_level_screening) VANTU_TRY(screen_for_stray_light(*request.dark_level_screening, context, pass));
    // Counted after screening, so five darks of which four saw stray light end here, with the
    // reasons for all that were left out.
    if (pass.accepted.size() < 2)
        return std::unexpected(refused("only " + std::to_string(pass.accepted.size()) + " of " +
                                       std::to_string(paths.size()) +
                                       " calibration frames could be combined, fewer than the 2 required \u2014 " +
                                       joined_reasons(pass.rejected)));

    std::optional<FlatIntegration> flat;
    std::optional<LeaveOneOutIntegration> leave_one_out;
    if (kind == MasterKind::Flat)
        flat = VANTU_TRY(integrate_flat_scratch(std::move(*pass.scratch), request));
    else
        leave_one_out = VANTU_TRY(integrate_leave_one_out(pass.accepted, context, pass.moments));
    const MasterInputReference& reference = *pass.reference;
    // Only the output buffer is moved out of the integration; its statistics and counts are still
    // read below.
    MasterResult result{.image = VANTU_TRY(new_stack_image(reference.width, reference.height, reference.channels,
                                                           std::move(flat ? flat->output : leave_one_out->output)))};
    if (flat) {
        result.input_statistics = std::move(flat->input_statistics);
        result.accepted_samples = flat->accepted_samples;
        result.rejected_samples = flat->rejected_samples;
        result.fallback_pixels = flat->fallback_pixels;
        result.masked_samples = flat->masked_samples;
        // The integration counts masked output samples per channel, so 300 of them in a 3-channel
        // master are reported as 100 pixels. The division rounds down.
        result.masked_pixels = flat->masked_output_samples / reference.channels;
        result.minimum_coverage = flat->minimum_coverage;
        result.maximum_coverage = flat->maximum_coverage;
        result.low_coverage_samples = flat->low_coverage_samples;
    } else {
        result.input_statistics = std::move(leave_one_out->input_statistics);
        result.accepted_samples = leave_one_out->accepted_samples;
        result.rejected_samples = leave_one_out->rejected_samples;
        result.fallback_pixels = leave_one_out->fallback_pixels;
    }
    // Runs on the integrated master, not on the inputs, with the CFA pattern of the first input.
    if (request.impulse_filter)
        result.impulse_corrections =
            VANTU_TRY(filter_cfa_impulses(result.image, pass.bayer.pattern, *request.impulse_filter));

    // The context records the first input's exposure for each kind, but only a dark master reports
    // it here.
    if (kind == MasterKind::Dark) result.exposure_seconds = context.dark_set_exposure;
    result.reference_cards = std::move(pass.reference_cards);
    result.rejected_inputs = std::move(pass.rejected);
    result.star_mask = request.star_mask;
    result.unmasked_saturated_samples = pass.unmasked_saturated_samples;
    result.unknown_saturation_inputs = pass.unknown_saturation_inputs;
    result.bayer = pass.bayer;
    result.input_frames = pass.accepted.size();
    result.sigma_low = request.sigma_low;
    result.sigma_high = request.sigma_high;
    // A dark that still carries its bias removes that bias along with the dark signal, so a flat
    // calibrated with such a dark alone counts as bias-subtracted.
    result.bias_subtracted = kind != MasterKind::Bias && (bias_given || (kind == MasterKind::Flat && dark_carries_bias));
    result.dark_subtracted = kind == MasterKind::Flat && dark_given;
    result.normalized = kind == MasterKind::Flat;
    result.kind = kind;
    // With two inputs each value has just one other to be judged against, which gives no spread,
    // so the method stays None.
    if (pass.accepted.size() >= 3)
        result.rejection_method = kind == MasterKind::Flat ? MasterRejection::MedianMad : MasterRejection::LeaveOneOut;
    return result;
}

}  // namespace vantu::stacking
