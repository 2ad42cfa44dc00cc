#pragma once

// One parsed face of the label typeface: everything text drawing asks of it, read once from
// the font bytes (character map, advances, kerning pairs, metrics, glyph outlines and boxes),
// so drawing never calls the font parser and any number of threads may draw at once.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vantu::draw {

// Outline coordinates in font units, y up.
struct GlyphPoint {
    float x = 0.0f;
    float y = 0.0f;
};

// move and line take one point, conic two (control, end), cubic three.
enum class PathVerb : std::uint8_t { move, line, conic, cubic };

// Closed contours: each ends back at the point its move started.
struct GlyphPath {
    std::vector<PathVerb> verbs;
    std::vector<GlyphPoint> points;
};

// The outline's control box in font units; x_min >= x_max or y_min >= y_max when empty.
struct GlyphBox {
    std::int32_t x_min = 0;
    std::int32_t y_min = 0;
    std::int32_t x_max = 0;
    std::int32_t y_max = 0;

    bool empty() const { return x_min >= x_max || y_min >= y_max; }
};

struct Glyph {
    GlyphPath path;  // empty when the glyph has no outline
    GlyphBox box;
    std::int32_t advance = 0;  // horizontal, font units
};

class FontFace {
public:
    // None when the bytes do not parse as a scalable face with a Unicode character map.
    static std::optional<FontFace> parse(std::span<const std::uint8_t> bytes);

    // The glyph of a character; 0 (the missing-glyph glyph) when the map does not hold it.
    std::uint32_t glyph_index(char32_t character) const;
    bool has_glyph(char32_t character) const { return character_map_.contains(character); }
    const Glyph& glyph(std::uint32_t index) const { return glyphs_[index]; }
    // The first horizontal `kern` value of the ordered pair, else 0; font units.
    std::int32_t kerning(std::uint32_t previous, std::uint32_t next) const;

    std::int32_t ascender() const { return ascender_; }
    std::int32_t descender() const { return descender_; }
    // Pixels per font unit for a text `size` measured from descender to ascender, in f32.
    float scale_for(double size) const {
        return static_cast<float>(size) / (static_cast<float>(ascender_) - static_cast<float>(descender_));
    }

private:
    std::unordered_map<char32_t, std::uint32_t> character_map_;
    std::unordered_map<std::uint64_t, std::int32_t> kerning_pairs_;  // (previous << 32 | next), nonzero only
    std::vector<Glyph> glyphs_;
    std::int32_t ascender_ = 0;
    std::int32_t descender_ = 0;
};

// The two built-in faces: labels, the field list and the watermark use Regular, titles SemiBold.
struct LabelFonts {
    FontFace regular;
    FontFace semibold;
};

// None when either built-in face fails to parse.
std::optional<LabelFonts> load_embedded_font();

}  // namespace vantu::draw
