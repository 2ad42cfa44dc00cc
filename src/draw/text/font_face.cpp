/*
 * Turns font bytes into plain tables with FreeType, which is needed only while parse runs. For
 * each glyph, parse calls read_glyph, which has the outline replayed into a PathCollector, and
 * then copies the character map and the kerning pairs. The lookups afterwards read those tables
 * and leave them unchanged. Glyph indices tie the tables together: they are positions in glyphs_,
 * values in the character map and halves of the kerning keys.
 */
#include "draw/text/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <memory>

#include "draw/embedded_fonts.hpp"

namespace vantu::draw {
namespace {

struct LibraryCloser {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// Collects FT_Outline_Decompose's calls; coordinates arrive unscaled, in font units.
struct PathCollector {
    GlyphPath path;

    void add(PathVerb verb, std::initializer_list<const FT_Vector*> points) {
        path.verbs.push_back(verb);
        for (const FT_Vector* p : points) path.points.push_back({static_cast<float>(p->x), static_cast<float>(p->y)});
    }
    // `user` is the collector handed to FT_Outline_Decompose. The callbacks below return 0 through
    // the comma operator, since any other value would stop the decomposition.
    static PathCollector& of(void* user) { return *static_cast<PathCollector*>(user); }
    static int move(const FT_Vector* to, void* user) { return of(user).add(PathVerb::move, {to}), 0; }
    static int line(const FT_Vector* to, void* user) { return of(user).add(PathVerb::line, {to}), 0; }
    static int conic(const FT_Vector* control, const FT_Vector* to, void* user) {
        return of(user).add(PathVerb::conic, {control, to}), 0;
    }
    static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        return of(user).add(PathVerb::cubic, {c1, c2, to}), 0;
    }
};

// None means FreeType failed to load or decompose the glyph. A glyph without contours, such as a
// space, is a success with its advance, an empty path and an empty box.
std::optional<Glyph> read_glyph(FT_Face face, FT_UInt index) {
    Glyph glyph;
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units; if the call fails, the advance stays 0 and
    // the glyph is still read.
    if (FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) == 0) glyph.advance = static_cast<std::int32_t>(advance);
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
    // The slot belongs to the face and is overwritten by the next load, so the outline has to be
    // copied out before this function returns.
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return glyph;
    FT_BBox box;
    // The control box encloses the control points too, so it can be larger than the drawn shape
    // but does not cut it.
    FT_Outline_Get_CBox(&slot->outline, &box);
    glyph.box = {static_cast<std::int32_t>(box.xMin), static_cast<std::int32_t>(box.yMin),
                 static_cast<std::int32_t>(box.xMax), static_cast<std::int32_t>(box.yMax)};
    // The two zeros are shift and delta, which leave the coordinates as they are.
    const FT_Outline_Funcs funcs{PathCollector::move, PathCollector::line, PathCollector::conic, PathCollector::cubic,
                                 0, 0};
    PathCollector collector;
    if (FT_Outline_Decompose(&slot->outline, &funcs, &collector) != 0) return std::nullopt;
    glyph.path = std::move(collector.path);
    return glyph;
}

}  // namespace

std::optional<FontFace> FontFace::parse(std::span<const std::uint8_t> bytes) {
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) return std::nullopt;
    std::unique_ptr<FT_LibraryRec_, LibraryCloser> library(raw_library);
    FT_Face raw_face = nullptr;
    // FreeType does not copy the bytes, so they must stay alive until the face is closed at the
    // end of parse.
    if (FT_New_Memory_Face(raw_library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &raw_face) != 0)
        return std::nullopt;
    // Declared after library so that it is destroyed first: closing the library also frees its
    // faces, and closing the face after that would free it twice.
    std::unique_ptr<FT_FaceRec_, FaceCloser> face(raw_face);
    if (!FT_IS_SCALABLE(raw_face) || FT_Select_Charmap(raw_face, FT_ENCODING_UNICODE) != 0) return std::nullopt;

    FontFace parsed;
    parsed.ascender_ = raw_face->ascender;
    parsed.descender_ = raw_face->descender;
    // scale_for divides by ascender minus descender, so the difference must be positive.
    if (parsed.ascender_ <= parsed.descender_) return std::nullopt;
    parsed.glyphs_.reserve(static_cast<std::size_t>(raw_face->num_glyphs));
    for (FT_Long index = 0; index < raw_face->num_glyphs; ++index) {
        auto glyph = read_glyph(raw_face, static_cast<FT_UInt>(index));
        // One unreadable glyph fails the whole face, because leaving it out would shift the
        // position of each later glyph.
        if (!glyph) return std::nullopt;
        parsed.glyphs_.push_back(std::move(*glyph));
    }
    // With at least one glyph, index 0, which glyph_index falls back on, can be passed to glyph().
    if (parsed.glyphs_.empty()) return std::nullopt;
    FT_UInt index = 0;
    // FreeType sets index to 0 when the map has no further character, which ends the loop.
    for (FT_ULong code = FT_Get_First_Char(raw_face, &index); index != 0; code = FT_Get_Next_Char(raw_face, code, &index))
        parsed.character_map_.emplace(static_cast<char32_t>(code), index);
    if (FT_HAS_KERNING(raw_face)) {
        const auto count = static_cast<FT_UInt>(parsed.glyphs_.size());
        // Asks for each ordered pair, so the cost grows with the square of the glyph count: 3,000
        // glyphs mean 9,000,000 calls.
        for (FT_UInt previous = 0; previous < count; ++previous)
            for (FT_UInt next = 0; next < count; ++next) {
                FT_Vector kern{};
                if (FT_Get_Kerning(raw_face, previous, next, FT_KERNING_UNSCALED, &kern) == 0 && kern.x != 0)
                    parsed.kerning_pairs_.emplace(std::uint64_t{previous} << 32 | next, static_cast<std::int32_t>(kern.x));
            }
    }
    return parsed;
}

std::uint32_t FontFace::glyph_index(char32_t character) const {
    const auto found = character_map_.find(character);
    // The size test matters because glyph() indexes without a bounds check.
    return found == character_map_.end() || found->second >= glyphs_.size() ? 0 : found->second;
}

std::int32_t FontFace::kerning(std::uint32_t previous, std::uint32_t next) const {
    if (kerning_pairs_.empty()) return 0;
    // The key must be built as in parse: previous 5 and next 7 give 5 × 2^32 + 7 = 21474836487,
    // while the reversed pair has a different key.
    const auto found = kerning_pairs_.find(std::uint64_t{previous} << 32 | next);
    return found == kerning_pairs_.end() ? 0 : found->second;
}

std::optional<LabelFonts> load_embedded_font() {
    auto regular = FontFace::parse(embedded_regular_face());
    if (!regular) return std::nullopt;
    auto semibold = FontFace::parse(embedded_semibold_face());
    if (!semibold) return std::nullopt;
    return LabelFonts{std::move(*regular), std::move(*semibold)};
}

}  // namespace vantu::draw
