/*
 * Opens up to three master files, refuses one whose header names another kind, and hands the
 * images to validate_master_set, which corrects them and builds the CalibrationSet. Each signature
 * is read from a frame's header while the frame still owns its image. These signatures then
 * replace the ones validation derives from the images, so the closing sensor check compares what
 * the headers recorded.
 */
#include "stacking/calibration_masters/master_loading.hpp"

#include <string>
#include <utility>

#include "base/ascii_case.hpp"
#include "base/path_display.hpp"
#include "fits/fits_card.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/frames/stack_frame_opening.hpp"

namespace vantu::stacking {
namespace {

// Must run before the frame's image is moved away, because the shape is taken from the image.
FrameMetadata frame_metadata(const SourceFrame& frame) {
    const StackImage& image = frame.image;
    return read_frame_metadata(frame.header_cards, FrameShape{image.width(), image.height(), image.channels()},
                               frame.exposure_seconds, frame.bayer.pattern);
}

// Any expected text other than BIAS or DARK is judged as FLAT, so callers must pass one of the
// three exact upper-case names.
bool role_suits(FrameRole role, std::string_view expected) {
    if (role == FrameRole::Unknown) return true;
    if (expected == "BIAS") return role == FrameRole::Bias;
    if (expected == "DARK") return role == FrameRole::Dark || role == FrameRole::DarkFlat;
    return role == FrameRole::Flat;
}

// A missing path is a success holding no frame; a path that fails to open is an error.
std::expected<std::optional<SourceFrame>, StackError> open_optional(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    return VANTU_TRY(open_stack_frame(*path));
}

// One true card is enough: validate_master_set then leaves the bias in such a flat alone.
bool any_calibration_card_true(const SourceFrame& frame) {
    for (const char* keyword : {"BIASSUB", "DARKSUB", "FLATNORM"})
        if (fits::header_is_true(frame.header_cards, keyword)) return true;
    return false;
}

}  // namespace

std::expected<void, StackError> check_master_kind(const SourceFrame& frame, std::string_view expected) {
    if (const std::string* declared = fits::header_string(frame.header_cards, "VANTUMST")) {
        // Length and letters must both agree: "dark" passes for DARK, "DARKFLAT" does not.
        if (declared->size() != expected.size() || !base::equals_ignoring_ascii_case(*declared, expected))
            return std::unexpected(StackError::calibration("expected a " + std::string(expected) + " master but " +
                                                           base::display_path(frame.path) + " declares " + *declared +
                                                           " in VANTUMST"));
    }
    // Tested even after a matching VANTUMST, so a file declaring DARK whose role reads as Flat is
    // still refused.
    const FrameRole role = frame_metadata(frame).role;
    if (!role_suits(role, expected))
        return std::unexpected(StackError::calibration("expected a " + std::string(expected) +
                                                       " master but the frame metadata of " +
                                                       base::display_path(frame.path) + " declares " +
                                                       std::string(frame_role_text(role))));
    return {};
}

std::expected<MasterDarkEntry, StackError> load_master_dark(SourceFrame frame,
                                                            std::optional<double> dark_exposure_seconds) {
    VANTU_TRY(check_master_kind(frame, "DARK"));
    const bool bias_subtracted = fits::header_is_true(frame.header_cards, "BIASSUB");
    // With neither a given nor a recorded exposure the entry's exposure stays empty, and
    // validate_master_set then marks the dark as not scalable.
    return MasterDarkEntry{dark_exposure_seconds ? dark_exposure_seconds : frame.exposure_seconds,
                           std::move(frame.image), frame.bayer, bias_subtracted};
}

std::expected<CalibrationSet, StackError> load_calibration_masters(const std::optional<std::filesystem::path>& bias,
                                                                   const std::optional<std::filesystem::path>& dark,
                                                                   const std::optional<std::filesystem::path>& flat,
                                                                   std::optional<double> dark_exposure_seconds) {
    // All three files are opened before the first kind check, so an unreadable flat is reported
    // ahead of a wrongly declared bias.
    std::optional<SourceFrame> bias_frame = VANTU_TRY(open_optional(bias));
    std::optional<SourceFrame> dark_frame = VANTU_TRY(open_optional(dark));
    std::optional<SourceFrame> flat_frame = VANTU_TRY(open_optional(flat));

    std::optional<calibration::FrameSignature> bias_signature, dark_signature, flat_signature;
    std::optional<StackImage> bias_image;
    if (bias_frame) {
        VANTU_TRY(check_master_kind(*bias_frame, "BIAS"));
        bias_signature = frame_metadata(*bias_frame).signature;
        bias_image = std::move(bias_frame->image);
    }
    std::optional<MasterDarkEntry> dark_entry;
    if (dark_frame) {
        dark_signature = frame_metadata(*dark_frame).signature;
        // Repeats the choice load_master_dark makes, so signature and entry agree: 300 given over
        // a recorded 600 stands as 300 in both.
        dark_signature->exposure_seconds = dark_exposure_seconds ? dark_exposure_seconds : dark_frame->exposure_seconds;
        dark_entry = VANTU_TRY(load_master_dark(std::move(*dark_frame), dark_exposure_seconds));
    }
    std::optional<MasterFlatEntry> flat_entry;
    if (flat_frame) {
        flat_signature = frame_metadata(*flat_frame).signature;
        VANTU_TRY(check_master_kind(*flat_frame, "FLAT"));
        const bool already_calibrated = any_calibration_card_true(*flat_frame);
        flat_entry = MasterFlatEntry{std::move(flat_frame->image), flat_frame->bayer, already_calibrated};
    }

    CalibrationSet set =
        VANTU_TRY(validate_master_set(std::move(bias_image), std::move(dark_entry), std::move(flat_entry)));
    // Has to precede the sensor check, since the signatures replaced here hold no sensor fields.
    // An absent master assigns an empty signature.
    set.bias_signature = std::move(bias_signature);
    set.dark_signature = std::move(dark_signature);
    set.flat_signature = std::move(flat_signature);
    VANTU_TRY(check_master_sensor_agreement(set));
    return set;
}

}  // namespace vantu::stacking
