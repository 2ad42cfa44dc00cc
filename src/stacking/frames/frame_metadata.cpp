/*
 * Gathers what a frame's header says about it: the signature used for calibration, the role,
 * whether it is a master, and which calibration steps it already had. read_frame_metadata calls
 * read_signature for the first and reduces the type text to letters and digits for the role.
 * Header values come before the caller's shape and fallbacks, and values that cannot be used count
 * as absent. Within the signature, the size must be settled before the Bayer pattern, and the
 * pattern before the channel count.
 */
#include "stacking/frames/frame_metadata.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/ascii_case.hpp"
#include "base/saturating_cast.hpp"
#include "stacking/frames/bayer_layout.hpp"
#include "stacking/frames/capture_time.hpp"
#include "stacking/frames/header_lookup.hpp"

namespace vantu::stacking {
namespace {

using Cards = std::span<const fits::FitsCard>;

// A number within ±2^63, truncated toward zero.
std::optional<std::int64_t> find_header_integer(Cards cards, KeywordAliases aliases) {
    const std::optional<double> number = find_header_number(cards, aliases);
    if (!number || std::fabs(*number) > 9223372036854775808.0) return std::nullopt;
    return base::saturating_cast<std::int64_t>(*number);
}

// Zero and negative values count as absent. So does 0.5, since the value is truncated to 0 before
// the test.
std::optional<std::int64_t> find_positive_integer(Cards cards, KeywordAliases aliases) {
    const std::optional<std::int64_t> value = find_header_integer(cards, aliases);
    if (!value || *value < 1) return std::nullopt;
    return value;
}

std::optional<double> positive(std::optional<double> value) {
    // Written as a negated comparison so that NaN is refused too; `*value <= 0` would let it
    // through.
    if (!value || !(*value > 0)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> as_signed(std::size_t value) {
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string_view pattern_name(fits::BayerPattern pattern) {
    // Indexed by the enumerator's value. pattern_with_rows_flipped relies on the same numbering: 3
    // - 0 turns RGGB into GBRG, and 3 - 1 turns BGGR into GRBG.
    static constexpr std::string_view names[] = {"RGGB", "BGGR", "GRBG", "GBRG"};
    return names[static_cast<int>(pattern)];
}

std::optional<std::string> read_bayer_pattern(Cards cards, std::optional<std::int64_t> height,
                                              std::optional<fits::BayerPattern> fallback) {
    const std::optional<std::string> text = find_header_text(cards, {"BAYERPAT"});
    // The fallback is used only when the keyword is absent, and no row order is applied to it.
    if (!text) return fallback ? std::optional<std::string>(pattern_name(*fallback)) : std::nullopt;
    const std::optional<fits::BayerPattern> pattern = fits::parse_bayer_pattern(*text);
    const std::optional<std::string> order_text = find_header_text(cards, {"ROWORDER"});
    const fits::RowOrder order = order_text ? fits::parse_row_order(*order_text) : fits::RowOrder::Other;
    // Without a known pattern, a known row order and a height there is nothing to decide a flip
    // by, so the header's text is kept, trimmed and upper-cased.
    if (!pattern || order == fits::RowOrder::Other || !height) return base::trimmed_ascii_upper(*text);
    // Reversing the rows moves row y to height - 1 - y. With height 4, row 0 lands on row 3, so
    // odd and even rows trade places and RGGB becomes GBRG. With height 5 it lands on row 4 and
    // the pattern stays.
    const bool flip = order == fits::RowOrder::BottomUp && *height != 0 && *height % 2 == 0;
    return std::string(pattern_name(flip ? pattern_with_rows_flipped(*pattern) : *pattern));
}

calibration::FrameSignature read_signature(Cards cards, std::optional<FrameShape> shape,
                                           std::optional<double> fallback_exposure,
                                           std::optional<fits::BayerPattern> fallback_pattern) {
    calibration::FrameSignature signature;
    if (shape) {
        signature.width = as_signed(shape->width);
        signature.height = as_signed(shape->height);
    }
    // The header's size replaces the shape's, one dimension at a time; an absent or non-positive
    // keyword leaves the shape's value.
    if (const auto width = find_positive_integer(cards, {"NAXIS1"})) signature.width = width;
    if (const auto height = find_positive_integer(cards, {"NAXIS2"})) signature.height = height;
    // Needs the final height, because its parity decides whether the pattern is flipped.
    signature.bayer_pattern = read_bayer_pattern(cards, signature.height, fallback_pattern);

    const std::optional<std::int64_t> shape_channels = shape ? as_signed(shape->channels) : std::nullopt;
    // With a known size the channel count always gets a value: the header's plane count, else 1
    // for a frame with a Bayer pattern, else the shape's count, else 1. Without it only the
    // shape's count is used, which may be absent.
    if (signature.width && signature.height) {
        if (const auto planes = find_positive_integer(cards, {"NAXIS3"}))
            signature.channels = planes;
        else if (signature.bayer_pattern)
            signature.channels = 1;
        else
            signature.channels = shape_channels.value_or(1);
    } else {
        signature.channels = shape_channels;
    }

    const std::optional<double> exposure = positive(find_header_number(cards, {"XPOSURE", "EXPTIME", "EXPOSURE"}));
    // A header exposure of 0 counts as absent and gives way to the fallback, which is taken
    // unchecked.
    signature.exposure_seconds = exposure ? exposure : fallback_exposure;
    signature.camera = find_header_text(cards, {"INSTRUME", "CAMERA"});
    signature.telescope = find_header_text(cards, {"TELESCOP", "TELESCOPE"});
    signature.binning_x = find_header_integer(cards, {"XBINNING", "CCDXBIN"});
    signature.binning_y = find_header_integer(cards, {"YBINNING", "CCDYBIN"});
    // Zero and negative values are kept here, unlike for the sizes, exposure and focal length.
    signature.gain = find_header_integer(cards, {"GAIN"});
    signature.offset = find_header_integer(cards, {"OFFSET"});
    signature.readout_mode = find_header_integer(cards, {"READOUTM", "READMODE", "READOUT"});
    signature.filter = find_header_text(cards, {"FILTER"});
    signature.focal_length_mm = positive(find_header_number(cards, {"FOCALLEN", "FOCALLENGTH", "FOCAL"}));
    signature.rotation_deg = find_header_number(cards, {"ROTATANG", "ROTATOR", "ROTPOS"});
    signature.camera_temp_c = find_header_number(cards, {"CCD-TEMP", "SET-TEMP"});
    // A date that parse_capture_time cannot read leaves the capture time absent and does not fail
    // the frame.
    if (const auto date = find_header_text(cards, {"DATE-OBS", "DATE-BEG", "DATE-AVG"}))
        signature.captured_at_unix = parse_capture_time(*date);
    return signature;
}

// Letters and digits only, lower-cased: 'Dark Flat' reads 'darkflat', 'MASTER_BIAS' 'masterbias'.
std::string reduced_role_text(const std::optional<std::string>& text) {
    std::string reduced;
    // Absent text reduces to the empty string, which contains none of the role words and so ends
    // as Unknown.
    if (!text) return reduced;
    for (char c : *text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (digit || letter) reduced += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return reduced;
}

FrameRole role_of(std::string_view reduced) {
    // The first word found wins, so the order matters: 'darkflat' also contains "dark" and "flat",
    // and the two combined words must be tested before either of them.
    static constexpr std::pair<std::string_view, FrameRole> tests[] = {
        {"darkflat", FrameRole::DarkFlat}, {"flatdark", FrameRole::DarkFlat}, {"bias", FrameRole::Bias},
        {"offset", FrameRole::Bias},       {"dark", FrameRole::Dark},         {"flat", FrameRole::Flat},
        {"light", FrameRole::Light},       {"object", FrameRole::Light},
    };
    for (const auto& [word, role] : tests)
        if (reduced.find(word) != std::string_view::npos) return role;
    return FrameRole::Unknown;
}

}  // namespace

std::string_view frame_role_text(FrameRole role) {
    // Indexed by the enumerator's value, so the order must follow FrameRole.
    static constexpr std::string_view texts[] = {"bias", "dark", "dark-flat", "flat", "light", "unknown"};
    return texts[static_cast<int>(role)];
}

FrameMetadata read_frame_metadata(Cards cards, std::optional<FrameShape> shape, std::optional<double> fallback_exposure,
                                  std::optional<fits::BayerPattern> fallback_pattern) {
    FrameMetadata metadata;
    metadata.signature = read_signature(cards, shape, fallback_exposure, fallback_pattern);

    const std::optional<std::string> master_kind = find_header_text(cards, {"VANTUMST"});
    // When VANTUMST is present the other keywords are not consulted, even if its text names no
    // known role.
    const std::string reduced =
        reduced_role_text(master_kind ? master_kind : find_header_text(cards, {"IMAGETYP", "OBSTYPE", "FRAME"}));
    metadata.role = role_of(reduced);
    // The mere presence of VANTUMST marks a master. Otherwise the word must occur in the type
    // text: 'MASTER_BIAS' gives the role Bias and a master.
    metadata.is_master = master_kind.has_value() || reduced.find("master") != std::string::npos;

    // An absent or unreadable flag counts as false, meaning the step has not been applied.
    const auto flag = [&](std::string_view keyword) { return find_header_flag(cards, keyword).value_or(false); };
    // Filled by position, so the order of the three flags must match the members of the target.
    metadata.calibration_state = {flag("BIASSUB"), flag("DARKSUB"), flag("FLATNORM")};
    return metadata;
}

}  // namespace vantu::stacking
