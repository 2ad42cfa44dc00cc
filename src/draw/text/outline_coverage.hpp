#pragma once

// Exact-area coverage of a glyph outline: the outline is flattened into lines, each line adds
// its signed area to the cells it crosses, and a pixel's coverage is |area| clamped to 1.

#include <cstdint>
#include <vector>

#include "draw/text/font_face.hpp"

namespace vantu::draw {

// The outline scaled by `scale`, y flipped, moved by (dx, dy), over a width × height grid of
// pixels (row-major, y down). Parts left of the grid count as if on its left side; parts right
// of it, above or below it add nothing.
std::vector<float> outline_coverage(const GlyphPath& path, float scale, float dx, float dy, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace vantu::draw
