#pragma once

// Which region a coverage crop keeps, and its text form.

#include <expected>
#include <string>
#include <string_view>

namespace vantu::stacking {

enum class CropMode {
    None,       // "none": the whole grid
    Bounds,     // "bounds": the bounding box of the pixels every channel covers
    Inscribed,  // "inscribed": the largest rectangle of such pixels
};

// The text in any ASCII letter case; any other text is refused with the message callers show.
std::expected<CropMode, std::string> parse_crop_mode(std::string_view text);

std::string_view crop_mode_text(CropMode mode);

}  // namespace vantu::stacking
