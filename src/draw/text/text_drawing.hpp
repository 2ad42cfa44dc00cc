#pragma once

// One line of text in a label face: its advance width, where each glyph lands in the frame,
// and the glyphs drawn into a coverage mask.

#include <cstdint>
#include <string_view>
#include <vector>

#include "draw/coverage_mask.hpp"
#include "draw/text/font_face.hpp"

namespace vantu::draw {

// `size` is the height from descender to ascender in pixels; `spacing` is added between
// neighbouring characters, never after the last. Text is UTF-8 (a bad sequence is glyph 0).
double measure_text_width(const FontFace& face, double size, double spacing, std::string_view text);

// One glyph with an outline as placed by `place_glyphs`: its frame pixel box (right and
// bottom exclusive) and where its origin lies inside that box.
struct PlacedGlyph {
    std::uint32_t glyph = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    float origin_x = 0.0f;  // origin − (left, top)
    float origin_y = 0.0f;
};

// The glyphs of a line whose left end is x and whose ascender line is y (the baseline lies one
// scaled ascender below); glyphs without an outline or with an empty box are left out.
std::vector<PlacedGlyph> place_glyphs(const FontFace& face, double size, double spacing, double x, double y,
                                      std::string_view text);

// Draws the line into the mask; pixels outside the mask's rectangle are dropped.
void draw_text(CoverageMask& mask, const FontFace& face, double size, double spacing, double x, double y,
               std::string_view text);

}  // namespace vantu::draw
