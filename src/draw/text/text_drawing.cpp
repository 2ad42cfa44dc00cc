/*
 * Turns one line of UTF-8 text into a width, placed glyph boxes or mask coverage. Measuring and
 * placing both walk the text through `for_each_glyph` and apply the same kerning, spacing and
 * advance steps, but measuring sums in double and placing in float, so the two can differ
 * slightly. Drawing takes the placed boxes, clips each to the mask, rasterises just the visible
 * part and raises the mask's pixels with it. A change to the advance rule must be made in both
 * walks.
 */
#include "draw/text/text_drawing.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "draw/text/outline_coverage.hpp"

namespace vantu::draw {
namespace {

// Calls `visit(glyph index)` for each character of the UTF-8 text in order.
template <class Visit>
void for_each_glyph(const FontFace& face, std::string_view text, Visit&& visit) {
    // A bad sequence still visits glyph 0 and moves on by its own length, so the loop needs a
    // non-zero `length` from invalid steps too.
    for (std::size_t at = 0; at < text.size();) {
        const base::Utf8Step step = base::utf8_step(text, at);
        visit(step.valid ? face.glyph_index(base::utf8_code_point(text.substr(at, step.length))) : 0u);
        at += step.length;
    }
}

// Truncates toward zero, so 2.7 gives 2 and -2.7 gives -2; the value must fit in 64 bits.
std::int64_t whole(float value) { return static_cast<std::int64_t>(value); }

}  // namespace

double measure_text_width(const FontFace& face, double size, double spacing, std::string_view text) {
    const float scale = face.scale_for(size);
    double width = 0.0;
    bool first = true;
    std::uint32_t previous = 0;
    for_each_glyph(face, text, [&](std::uint32_t glyph) {
        const double advance = scale * static_cast<float>(face.glyph(glyph).advance);
        if (first) {
            width = advance;
        } else {
            // The gap goes in front of each glyph but the first, so n characters get n - 1 gaps.
            // Advances 10 and 12 with kerning -1 and spacing 2 give 10 + (-1 + 2) + 12 = 23.
            width += (static_cast<double>(scale * static_cast<float>(face.kerning(previous, glyph))) + spacing) + advance;
        }
        first = false;
        previous = glyph;
    });
    return width;
}

std::vector<PlacedGlyph> place_glyphs(const FontFace& face, double size, double spacing, double x, double y,
                                      std::string_view text) {
    const float scale = face.scale_for(size);
    const float gap = static_cast<float>(spacing);
    const float baseline = static_cast<float>(y) + scale * static_cast<float>(face.ascender());
    float pen = static_cast<float>(x);
    bool first = true;
    std::uint32_t previous = 0;
    std::vector<PlacedGlyph> placed;
    for_each_glyph(face, text, [&](std::uint32_t index) {
        if (!first) pen += scale * static_cast<float>(face.kerning(previous, index)) + gap;
        const float origin_x = pen;
        const Glyph& glyph = face.glyph(index);
        pen += scale * static_cast<float>(glyph.advance);
        first = false;
        previous = index;
        // The pen has already moved, so a space still takes up its advance although nothing is
        // placed for it.
        if (glyph.path.verbs.empty() || glyph.box.empty()) return;
        // Whole and fractional parts by truncation, so boxes stay exact far from the origin.
        const std::int64_t tx = whole(origin_x), ty = whole(baseline);
        // With origin_x 12.75, tx is 12 and fx 0.75. A scaled x_min of -1.5 then gives
        // floor(-0.75) + 12 = 11 as the left edge, and the origin lies 0.75 + (12 - 11) = 1.75
        // inside the box.
        const float fx = origin_x - static_cast<float>(tx), fy = baseline - static_cast<float>(ty);
        PlacedGlyph out;
        out.glyph = index;
        out.left = whole(std::floor(fx + scale * static_cast<float>(glyph.box.x_min))) + tx;
        // Font y grows upward and frame y downward, so y_max yields the top and y_min the bottom.
        out.top = whole(std::floor(fy - scale * static_cast<float>(glyph.box.y_max))) + ty;
        out.right = whole(std::ceil(fx + scale * static_cast<float>(glyph.box.x_max))) + tx;
        out.bottom = whole(std::ceil(fy - scale * static_cast<float>(glyph.box.y_min))) + ty;
        out.origin_x = fx + static_cast<float>(tx - out.left);
        out.origin_y = fy + static_cast<float>(ty - out.top);
        placed.push_back(out);
    });
    return placed;
}

void draw_text(CoverageMask& mask, const FontFace& face, double size, double spacing, double x, double y,
               std::string_view text) {
    const float scale = face.scale_for(size);
    const std::int64_t mask_right = mask.x0 + std::int64_t{mask.width};
    const std::int64_t mask_bottom = mask.y0 + std::int64_t{mask.height};
    for (const PlacedGlyph& placed : place_glyphs(face, size, spacing, x, y, text)) {
        // Skipping boxes that miss the mask also keeps the differences below from going negative
        // before they are cast to unsigned.
        if (placed.right <= mask.x0 || placed.left >= mask_right || placed.bottom <= mask.y0 ||
            placed.top >= mask_bottom)
            continue;
        // Only the part of the glyph inside the mask is rasterised: edges left of it still count
        // (clamped onto its left side), edges right of it or outside its rows cannot reach it.
        const std::int64_t first_x = std::max(placed.left, mask.x0), last_x = std::min(placed.right, mask_right);
        const std::int64_t first_y = std::max(placed.top, mask.y0), last_y = std::min(placed.bottom, mask_bottom);
        const auto width = static_cast<std::uint32_t>(last_x - first_x);
        const auto height = static_cast<std::uint32_t>(last_y - first_y);
        // The origin is moved from the glyph's box to the clipped one: a box starting at 5 in a
        // mask starting at 8 shifts it by -3.
        const std::vector<float> coverage =
            outline_coverage(face.glyph(placed.glyph).path, scale,
                             placed.origin_x + static_cast<float>(placed.left - first_x),
                             placed.origin_y + static_cast<float>(placed.top - first_y), width, height);
        for (std::int64_t py = first_y; py < last_y; ++py)
            for (std::int64_t px = first_x; px < last_x; ++px)
                mask.raise(px, py, coverage[static_cast<std::size_t>(py - first_y) * width +
                                            static_cast<std::size_t>(px - first_x)]);
    }
}

}  // namespace vantu::draw
