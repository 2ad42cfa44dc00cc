/*
 * Keeps the palettes in one constant table that serves two lookups, by enumerator as a direct
 * index and by text as a search over the accepted spellings.
 */
#include "stacking/color/narrowband_palette.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "base/ascii_case.hpp"

namespace vantu::stacking {
namespace {

struct PaletteEntry {
    NarrowbandPalette palette;
    std::array<std::string_view, 2> texts;  // the second empty when there is one
    PaletteDescription description;
};

constexpr PaletteMatrix no_matrix{};

// Each matrix row picks the input for red, green and blue in turn: Hso has {0, 1, 0}, {1, 0, 0},
// {0, 0, 1}, so red is H-alpha, green SII and blue OIII. Hoo uses OIII twice.
constexpr PaletteEntry palettes[] = {
    {NarrowbandPalette::Sho, {"sho"}, {"SHO", true, false, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}},
    {NarrowbandPalette::Soh, {"soh"}, {"SOH", true, false, {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}}},
    {NarrowbandPalette::Hso, {"hso"}, {"HSO", true, false, {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}}}},
    {NarrowbandPalette::Hos, {"hos"}, {"HOS", true, false, {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}}},
    {NarrowbandPalette::Osh, {"osh"}, {"OSH", true, false, {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}}},
    {NarrowbandPalette::Ohs, {"ohs"}, {"OHS", true, false, {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}}},
    {NarrowbandPalette::Hoo, {"hoo"}, {"HOO", false, false, {{{0, 1, 0}, {0, 0, 1}, {0, 0, 1}}}}},
    {NarrowbandPalette::ForaxxSho, {"foraxx-sho", "foraxxsho"}, {"FORAXX-SHO", true, true, no_matrix}},
    {NarrowbandPalette::ForaxxHoo, {"foraxx-hoo", "foraxxhoo"}, {"FORAXX-HOO", false, true, no_matrix}},
};

// palette_description indexes by enumerator value, so a row out of order would silently return
// another palette's description; this stops the build instead.
static_assert([] {
    for (std::size_t i = 0; i < std::size(palettes); ++i)
        if (static_cast<std::size_t>(palettes[i].palette) != i) return false;
    return true;
}(), "palettes are listed in enumeration order");

}  // namespace

const PaletteDescription& palette_description(NarrowbandPalette palette) {
    return palettes[static_cast<std::size_t>(palette)].description;
}

std::expected<NarrowbandPalette, std::string> parse_narrowband_palette(std::string_view text) {
    std::string folded = base::ascii_lower(text);
    std::replace(folded.begin(), folded.end(), '_', '-');
    // Rows with one spelling leave the second text empty. Skipping empty texts keeps an empty
    // input from matching the first such row, Sho.
    for (const PaletteEntry& entry : palettes)
        for (std::string_view accepted : entry.texts)
            if (!accepted.empty() && folded == accepted) return entry.palette;
    return std::unexpected(std::string("palette must be SHO, SOH, HSO, HOS, OSH, OHS, HOO, Foraxx-SHO, or Foraxx-HOO"));
}

}  // namespace vantu::stacking
