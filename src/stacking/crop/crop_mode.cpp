/*
 * Parsing compares the text with crop_mode_text's output for each mode, so one switch holds the
 * spelling for both directions.
 */
#include "stacking/crop/crop_mode.hpp"

#include "base/ascii_case.hpp"

namespace vantu::stacking {

std::expected<CropMode, std::string> parse_crop_mode(std::string_view text) {
    for (const CropMode mode : {CropMode::None, CropMode::Bounds, CropMode::Inscribed})
        if (base::equals_ignoring_ascii_case(text, crop_mode_text(mode))) return mode;
    // A new mode must be added by hand to this message and to the loop above.
    return std::unexpected(std::string("crop must be 'none', 'bounds', or 'inscribed'"));
}

std::string_view crop_mode_text(CropMode mode) {
    switch (mode) {
        case CropMode::None: return "none";
        case CropMode::Bounds: return "bounds";
        case CropMode::Inscribed: return "inscribed";
    }
    return "none";
}

}  // namespace vantu::stacking
