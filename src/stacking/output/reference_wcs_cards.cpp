/*
 * Fills in an output header's sky coordinates from a reference frame. Two gates on the same six
 * core keywords come first: a complete output is left alone, and an incomplete reference supplies
 * nothing. After that each reference card is filtered by keyword, skipped if the output already
 * has it, and copied if its value can be written.
 */
#include "stacking/output/reference_wcs_cards.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace vantu::stacking {
namespace {

constexpr std::array<std::string_view, 6> core_keywords = {"CRPIX1", "CRPIX2", "CRVAL1", "CRVAL2", "CTYPE1", "CTYPE2"};
constexpr std::array<std::string_view, 18> wcs_keywords = {
    "WCSAXES", "RADESYS", "EQUINOX", "LONPOLE", "LATPOLE", "SKYORIEN", "CRPIX1", "CRPIX2", "CRVAL1",
    "CRVAL2",  "CTYPE1",  "CTYPE2",  "CUNIT1",  "CUNIT2",  "CDELT1",   "CDELT2", "CROTA1", "CROTA2"};
// Linear transform and projection parameters, then SIP distortion.
constexpr std::array<std::string_view, 10> wcs_prefixes = {"CD1_", "CD2_", "PC1_", "PC2_", "PV1_",
                                                           "PV2_", "A_",   "B_",   "AP_",  "BP_"};

bool is_wcs_keyword(std::string_view keyword) {
    // FITS keywords have at most 8 characters; without this limit a longer name that merely begins
    // with a short prefix such as "A_" would be taken for a coordinate card.
    if (keyword.size() > 8) return false;
    if (std::ranges::find(wcs_keywords, keyword) != wcs_keywords.end()) return true;
    return std::ranges::any_of(wcs_prefixes, [keyword](std::string_view prefix) { return keyword.starts_with(prefix); });
}

bool holds(const std::vector<fits::HeaderCard>& cards, std::string_view keyword) {
    return std::ranges::any_of(cards, [keyword](const fits::HeaderCard& card) { return card.keyword == keyword; });
}

}  // namespace

// Only reals and raw values are tested; values of other types are copied unchanged.
std::optional<fits::HeaderCard> copy_reference_card(const std::string& keyword, const fits::FitsValue& value) {
    if (const double* real = value.as_float(); real && !std::isfinite(*real)) return std::nullopt;
    if (const std::string* raw = value.as_raw(); raw && raw->empty()) return std::nullopt;
    return fits::HeaderCard{keyword, "copied from reference frame", value};
}

void copy_reference_wcs_cards(std::vector<fits::HeaderCard>& output, std::span<const fits::FitsCard> reference) {
    if (std::ranges::all_of(core_keywords, [&](std::string_view keyword) { return holds(output, keyword); })) return;
    if (!std::ranges::all_of(core_keywords,
                             [&](std::string_view keyword) { return fits::find_card(reference, keyword) != nullptr; }))
        return;
    for (const fits::FitsCard& card : reference) {
        // The lookup runs against the growing output, so once a keyword has been copied, a later
        // duplicate in the reference is skipped. Cards the output had beforehand also win: an
        // existing CRVAL1 stays while the missing ones are added around it.
        if (!is_wcs_keyword(card.keyword) || holds(output, card.keyword)) continue;
        if (std::optional<fits::HeaderCard> copied = copy_reference_card(card.keyword, card.value))
            output.push_back(std::move(*copied));
    }
}

}  // namespace vantu::stacking
