/*
 * Opens a live stack on a separate reference image, around the first candidate that registers onto
 * it. The image is read and its stars selected once; each candidate is then calibrated, demosaiced
 * and registered in the given order. The one that registers supplies the stack's first image, its
 * metadata and noise, while the reference image supplies the alignment pixels, the stars and the
 * header cards. A rejected candidate is noted with its reason and the search goes on, but an error
 * in reading or preparing one ends it.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "stacking/demosaic/debayer_frame.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/live/raw_frame_preparation.hpp"
#include "stacking/options/stack_options_validation.hpp"

namespace vantu::stacking {
namespace {

constexpr const char* unaligned_text = "channel reference could not be aligned to the reference image: ";

// The reference image as every candidate meets it: demosaiced, never calibrated.
struct AlignmentImage {
    SourceFrame frame;
    ReferenceStarModel stars;
};

std::expected<AlignmentImage, StackError> read_alignment_image(const std::filesystem::path& path,
                                                               const StackOptions& options) {
    // The file is opened before the options are checked, so an unreadable image is reported ahead
    // of invalid options. The check still precedes the demosaic and the star selection, which use
    // them.
    SourceFrame read = VANTU_TRY(open_stack_frame(path));
    VANTU_TRY(validate_stack_options(options));
    SourceFrame frame = VANTU_TRY(debayer_frame(std::move(read), options.demosaic)).first;
    ReferenceStarModel stars = VANTU_TRY(select_reference_stars(frame.image, options.registration));
    return AlignmentImage{std::move(frame), std::move(stars)};
}

// A candidate prepared as a light and registered onto the reference image.
struct AlignedCandidate {
    RegistrationOutcome outcome;
    FrameMetadata metadata;
    std::vector<float> noise;
    std::optional<std::string> unread_bayer_pattern;
};

std::expected<AlignedCandidate, StackError> align_candidate(const std::filesystem::path& path,
                                                            const AlignmentImage& alignment,
                                                            const CalibrationSet& calibration,
                                                            const StackOptions& options) {
    SourceFrame frame = VANTU_TRY(open_stack_frame(path));
    // Metadata and any unread pattern are taken before the preparation consumes the frame, whose
    // demosaiced result no longer carries a Bayer pattern.
    FrameMetadata metadata = read_frame_metadata(
        frame.header_cards, FrameShape{frame.image.width(), frame.image.height(), frame.image.channels()},
        frame.exposure_seconds, frame.bayer.pattern);
    std::optional<std::string> unread_pattern = unread_bayer_pattern(frame);
    PreparedRawFrame prepared = VANTU_TRY(prepare_raw_frame(std::move(frame), calibration, options));
    // Stays empty unless the weighting is by inverse noise variance. It has to be measured before
    // the registration below takes the image by move.
    std::vector<float> noise;
    if (options.weighting.kind == WeightingKind::InverseNoiseVariance)
        noise = VANTU_TRY(measure_reference_noise(prepared.frame.image));
    const RegistrationReference reference{alignment.frame.image, alignment.stars, options, noise};
    // The image is already demosaiced, so an empty layout goes with it.
    RegistrationOutcome outcome =
        VANTU_TRY(register_frame(reference, std::move(prepared.frame.image), BayerLayout{}, nullptr));
    return AlignedCandidate{std::move(outcome), std::move(metadata), std::move(noise), std::move(unread_pattern)};
}

// Reached once every candidate has been rejected, so the first rejection is that of candidate 0;
// it is empty, and unused, when there were none.
StackError unaligned_error(std::size_t candidates, const std::string& first_rejection) {
    if (candidates == 0) return StackError::stacking("no channel reference was given");
    if (candidates == 1) return StackError::stacking(unaligned_text + first_rejection);
    return StackError::stacking("none of " + std::to_string(candidates) +
                                " channel references could be aligned to the reference image; the first: " +
                                first_rejection);
}

}  // namespace

std::expected<ReferenceImageOpening, StackError> open_live_stack_with_reference_image(
    const std::filesystem::path& reference_image, std::span<const std::filesystem::path> candidates,
    CalibrationSet calibration, StackOptions options) {
    AlignmentImage alignment = VANTU_TRY(read_alignment_image(reference_image, options));
    std::vector<std::pair<std::size_t, std::string>> skipped;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        AlignedCandidate candidate = VANTU_TRY(align_candidate(candidates[i], alignment, calibration, options));
        // Only a rejection by the registration leads on to the next candidate; failures of opening
        // or preparing have already returned above.
        if (auto* rejection = std::get_if<FrameRejection>(&candidate.outcome)) {
            // The next candidate has the same channel count, so it would fail the same way.
            if (rejection->kind() == FrameRejection::Kind::IncompatibleImage)
                return std::unexpected(StackError::stacking(unaligned_text + rejection->display()));
            skipped.emplace_back(i, rejection->display());
            continue;
        }
        RegisteredFrame& registered = *std::get<std::unique_ptr<RegisteredFrame>>(candidate.outcome);
        // From here on the alignment, calibration and options are moved from. That is sound inside
        // the loop because both outcomes of the opening leave the function, so no later candidate
        // meets the emptied objects.
        ExternalAlignment external{std::move(alignment.frame.image), std::move(candidate.noise),
                                   std::move(alignment.stars)};
        LiveStack stack = VANTU_TRY(open_live_stack_prepared(
            std::move(registered.image), std::move(alignment.frame.header_cards), std::move(candidate.metadata),
            std::move(calibration), std::move(options), LiveInputMode::CalibrateAndPrepare, std::move(external)));
        note_unread_bayer_pattern(stack, candidate.unread_bayer_pattern);
        // The index counts within the candidates: if 0 and 1 are rejected and 2 registers, 2 is
        // returned and the skipped list holds 0 and 1.
        return ReferenceImageOpening{std::move(stack), i, std::move(skipped)};
    }
    const std::string first_rejection = skipped.empty() ? std::string() : skipped.front().second;
    return std::unexpected(unaligned_error(candidates.size(), first_rejection));
}

}  // namespace vantu::stacking
