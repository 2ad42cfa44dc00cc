/*
 * Turns a MasterResult into the list of header cards for the written master. Cards that describe
 * the build itself come first, followed by the exposure and CFA layout when known, and the first
 * input's descriptive cards come last. That order matters: a copied card is added only if its
 * keyword is not in the list yet, so values established by the build win over those of the input.
 */
#include "stacking/masters/master_header.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/ascii_case.hpp"
#include "fits/fits_frame_keywords.hpp"
#include "stacking/frames/header_lookup.hpp"
#include "stacking/output/header_card_constructors.hpp"
#include "stacking/output/reference_wcs_cards.hpp"

namespace vantu::stacking {
namespace {

// One output keyword with the input keywords it may be taken from; whichever alias is found, the
// card is written under `output`. A camera name stored as CAMERA therefore appears as INSTRUME in
// the master.
struct CopiedFamily {
    const char* output;
    KeywordAliases sources;
};

// EXPTIME and the Bayer keywords also appear here, as a fallback for when master_header_cards has
// not written them from the result.
const CopiedFamily kCopiedFamilies[] = {
    {"INSTRUME", {"INSTRUME", "CAMERA"}},
    {"TELESCOP", {"TELESCOP", "TELESCOPE"}},
    {"XBINNING", {"XBINNING", "CCDXBIN"}},
    {"YBINNING", {"YBINNING", "CCDYBIN"}},
    {"XPIXSZ", {"XPIXSZ"}},
    {"YPIXSZ", {"YPIXSZ"}},
    {"GAIN", {"GAIN"}},
    {"EGAIN", {"EGAIN"}},
    {"OFFSET", {"OFFSET"}},
    {"CCD-TEMP", {"CCD-TEMP", "SET-TEMP"}},
    {"READOUTM", {"READOUTM", "READMODE", "READOUT"}},
    {"FILTER", {"FILTER"}},
    {"FOCALLEN", {"FOCALLEN", "FOCALLENGTH", "FOCAL"}},
    {"ROTATANG", {"ROTATANG", "ROTATOR", "ROTPOS"}},
    {"EXPTIME", {"XPOSURE", "EXPTIME", "EXPOSURE"}},
    {"DATE-OBS", {"DATE-OBS", "DATE-BEG", "DATE-AVG"}},
    {"BAYERPAT", {"BAYERPAT"}},
    {"XBAYROFF", {"XBAYROFF"}},
    {"YBAYROFF", {"YBAYROFF"}},
    {"ROWORDER", {"ROWORDER"}},
};

// Header integers are signed, so a count beyond the signed 64-bit range is held at
// 9223372036854775807 instead of turning negative.
std::int64_t count_value(std::uint64_t count) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

std::string upper_kind(MasterKind kind) {
    std::string name(master_kind_name(kind));
    for (char& c : name) c = base::ascii_upper(c);
    return name;
}

bool stored_bottom_up(const MasterResult& result) {
    const fits::FitsCard* card = find_alias_card(result.reference_cards, {"ROWORDER"});
    // A missing card or one that holds no string counts as not bottom-up, so the pattern is then
    // written unflipped.
    if (card == nullptr || card->value.as_string() == nullptr) return false;
    return fits::parse_row_order(*card->value.as_string()) == fits::RowOrder::BottomUp;
}

// Called only when the build used star masks; without these cards STARMASK is false and the
// coverage figures are not reported.
void append_star_mask_cards(std::vector<fits::HeaderCard>& cards, const MasterResult& result,
                            const FlatStarMaskOptions& mask) {
    cards.push_back(new_integer_header_card("MASKPIX", count_value(result.masked_pixels),
                                            "output pixels touched by input masks"));
    cards.push_back(new_integer_header_card("COVMIN", count_value(result.minimum_coverage),
                                            "minimum retained input coverage"));
    cards.push_back(new_integer_header_card("COVMAX", count_value(result.maximum_coverage),
                                            "maximum retained input coverage"));
    cards.push_back(new_integer_header_card("COVLOW", count_value(result.low_coverage_samples),
                                            "output samples with fewer than 3 inputs"));
    cards.push_back(new_integer_header_card("COVREQ", count_value(mask.required_coverage),
                                            "required retained input coverage"));
    cards.push_back(new_integer_header_card("SATUNMSK", count_value(result.unmasked_saturated_samples),
                                            "unmasked isolated saturation samples"));
    cards.push_back(new_integer_header_card("SATUNKN", count_value(result.unknown_saturation_inputs),
                                            "inputs without known saturation ceiling"));
    cards.push_back(new_float_header_card("MSKSIG", mask.detection_sigma, "star detection sigma threshold"));
    cards.push_back(new_float_header_card("MSKRAD", mask.halo_radius_multiplier, "star halo radius multiplier"));
    cards.push_back(new_float_header_card("MSKMINR", mask.minimum_radius, "minimum mask radius in raw pixels"));
    // Left out when the request gave no explicit ceiling, so the card's presence tells that the
    // value was set by hand.
    if (mask.saturation_ceiling)
        cards.push_back(new_float_header_card("MSKSAT", *mask.saturation_ceiling, "explicit raw saturation ceiling"));
}

void append_copied_cards(std::vector<fits::HeaderCard>& cards, const MasterResult& result) {
    for (const CopiedFamily& family : kCopiedFamilies) {
        // Looks through all cards so far, including the ones this loop has added, so no keyword is
        // copied over an existing one.
        const bool present = std::any_of(cards.begin(), cards.end(),
                                         [&](const fits::HeaderCard& card) { return card.keyword == family.output; });
        if (present) continue;
        const fits::FitsCard* source = find_alias_card(result.reference_cards, family.sources);
        if (source == nullptr) continue;
        // A value that cannot be carried over yields no card, and the keyword is simply left out.
        if (auto copied = copy_reference_card(family.output, source->value)) cards.push_back(std::move(*copied));
    }
}

}  // namespace

// Needs a finished result: it reads the flags, the counts and the image height, and changes
// nothing in it.
std::vector<fits::HeaderCard> master_header_cards(const MasterResult& result) {
    std::vector<fits::HeaderCard> cards;
    cards.push_back(new_string_header_card("VANTUMST", upper_kind(result.kind), "Vantu master frame kind"));
    cards.push_back(new_integer_header_card("VANTUVR", 1, "Vantu master header schema"));
    cards.push_back(new_integer_header_card("NCOMBINE", static_cast<std::int64_t>(result.input_frames),
                                            "integrated calibration frames"));
    cards.push_back(new_logical_header_card("BIASSUB", result.bias_subtracted, "bias pedestal already removed"));
    cards.push_back(new_logical_header_card("DARKSUB", result.dark_subtracted, "dark or dark-flat already removed"));
    cards.push_back(new_logical_header_card("FLATNORM", result.normalized, "flat response normalized before combine"));
    // Reads NONE for a master of two inputs, although the sigma limits below are written all the
    // same.
    cards.push_back(new_string_header_card("REJMETH", master_rejection_name(result.rejection_method),
                                           "temporal sample rejection method"));
    cards.push_back(new_float_header_card("CLIPLOW", result.sigma_low, "low sigma threshold"));
    cards.push_back(new_float_header_card("CLIPHIGH", result.sigma_high, "high sigma threshold"));
    cards.push_back(new_integer_header_card("CLIPREJ", count_value(result.rejected_samples), "rejected input samples"));
    cards.push_back(new_integer_header_card("CLIPACC", count_value(result.accepted_samples), "accepted input samples"));
    cards.push_back(
        new_integer_header_card("CLIPFBK", count_value(result.fallback_pixels), "pixels using the fallback center"));
    cards.push_back(new_logical_header_card("STARMASK", result.star_mask.has_value(), "native per-input flat star masks"));
    cards.push_back(
        new_integer_header_card("MASKSAMP", count_value(result.masked_samples), "input samples excluded by masks"));
    if (result.star_mask) append_star_mask_cards(cards, result, *result.star_mask);
    // Set only for darks with a known exposure. Written before the copied cards, it keeps an
    // exposure override from being replaced by the first input's own EXPTIME. Bias and flat
    // masters get the copied value.
    if (result.exposure_seconds)
        cards.push_back(new_float_header_card("EXPTIME", *result.exposure_seconds, "master dark exposure seconds"));
    // Without a pattern none of the three CFA cards is written here, and the first input's own
    // ones may be copied instead.
    if (const auto pattern = result.bayer.pattern) {
        const std::size_t height = result.image.height();
        // Counting rows from the other end changes their parity only when the height is even: with
        // 4 rows, row 0 becomes row 3, but with 5 rows it becomes row 4 and stays even. So RGGB
        // turns into GBRG for an even height and is kept for an odd one. The explicit test for
        // zero is needed because 0 would pass as even.
        const bool flip = stored_bottom_up(result) && height != 0 && height % 2 == 0;
        const fits::BayerPattern written = flip ? pattern_with_rows_flipped(*pattern) : *pattern;
        cards.push_back(new_string_header_card("BAYERPAT", fits::bayer_pattern_name(written),
                                               "raw color-filter-array layout"));
        cards.push_back(new_integer_header_card("XBAYROFF", static_cast<std::int64_t>(result.bayer.x_offset),
                                                "CFA horizontal origin offset"));
        cards.push_back(new_integer_header_card("YBAYROFF", static_cast<std::int64_t>(result.bayer.y_offset),
                                                "CFA vertical origin offset"));
    }
    // Has to stay last, since it skips the keywords that are already present.
    append_copied_cards(cards, result);
    return cards;
}

}  // namespace vantu::stacking
