#pragma once

// The narrowband palettes: their names, whether they take an SII stack, and for the static
// ones which input each output channel is.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace vantu::stacking {

enum class NarrowbandPalette { Sho, Soh, Hso, Hos, Osh, Ohs, Hoo, ForaxxSho, ForaxxHoo };

// Rows red, green, blue; columns SII, H-alpha, OIII; every coefficient 0 or 1.
using PaletteMatrix = std::array<std::array<float, 3>, 3>;

struct PaletteDescription {
    std::string_view display_name;  // as messages print it
    bool uses_sii;                  // false: an SII stack is refused by the entry, ignored here
    bool foraxx;                    // stretched and blended rather than mixed by `matrix`
    PaletteMatrix matrix;           // static palettes only
};

const PaletteDescription& palette_description(NarrowbandPalette palette);

// After ASCII lower-casing and turning every "_" into "-": "sho" … "hoo", "foraxx-sho" or
// "foraxxsho", "foraxx-hoo" or "foraxxhoo". Any other text is refused with the message callers show.
std::expected<NarrowbandPalette, std::string> parse_narrowband_palette(std::string_view text);

}  // namespace vantu::stacking
