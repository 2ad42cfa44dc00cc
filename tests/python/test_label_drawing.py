"""Text and shape drawing of the parallax overlay: the built-in Inter faces against fontTools
and FreeType (freetype-py), strokes, halos and painting against NumPy transcriptions."""

import ctypes
import io
import math

import freetype
import numpy as np
import pytest
from fontTools.pens.areaPen import AreaPen
from fontTools.pens.boundsPen import ControlBoundsPen
from fontTools.ttLib import TTFont

import vantu_testing as vt

f32 = np.float32
LABEL_CHARACTERS = [c for first, last in [
    (0x20, 0x7E), (0xA0, 0xAC), (0xAE, 0x148), (0x14A, 0x17F), (0x391, 0x3A1), (0x3A3, 0x3C9),
    (0x2010, 0x2027), (0x2032, 0x2033), (0x2190, 0x2193), (0x2212, 0x2212)] for c in range(first, last + 1)]


@pytest.fixture(scope="module")
def faces():
    """(bytes, TTFont) of Regular and SemiBold as embedded."""
    return [(data, TTFont(io.BytesIO(data))) for data in vt.label_font_bytes()]


def scale_of(font, size):
    hhea = font["hhea"]
    return f32(size) / (f32(hhea.ascent) - f32(hhea.descent))


def glyph_ids(font, text):
    cmap, order = font.getBestCmap(), font.getGlyphOrder()
    return [order.index(cmap[ord(c)]) if ord(c) in cmap else 0 for c in text]


def advance(font, gid):
    return font["hmtx"][font.getGlyphOrder()[gid]][0]


@pytest.mark.parametrize("index, weight", [(0, 400), (1, 600)])
def test_embedded_faces_are_the_cut_inter_build(faces, index, weight):
    data, font = faces[index]
    assert font["OS/2"].usWeightClass == weight
    assert font["head"].unitsPerEm == 2816
    assert (font["hhea"].ascent, font["hhea"].descent, font["hhea"].lineGap) == (2728, -680, 0)
    assert "CFF " in font and not {"kern", "GDEF", "GPOS", "GSUB"} & set(font.keys())
    assert sorted(font.getBestCmap()) == LABEL_CHARACTERS
    pen = AreaPen(font.getGlyphSet())
    font.getGlyphSet()[".notdef"].draw(pen)
    assert font.getGlyphOrder()[0] == ".notdef" and pen.value != 0


TEXTS = ["", "A", "NGC 7000 · North America", "Sh2-155 “Cave”", "αβγ ΩΣπ", "← ↑ → ↓ −2′3″",
         "M31 中 \U0001F600", "Ærø Łódź œ"]


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("size, spacing", [(26.0, 0.0), (14.3, 1.25)])
def test_measure_text_width_follows_the_advances(faces, text, size, spacing):
    for index, (_, font) in enumerate(faces):
        s = scale_of(font, size)
        ids = glyph_ids(font, text)
        expected = 0.0
        for k, gid in enumerate(ids):
            step = float(f32(s * f32(advance(font, gid))))
            expected = step if k == 0 else expected + ((float(f32(s * f32(0))) + spacing) + step)
        assert vt.measure_text_width(index, size, spacing, text) == expected


def test_a_character_outside_the_set_measures_as_glyph_0(faces):
    _, font = faces[0]
    assert vt.measure_text_width(0, 26.0, 3.0, "中") == float(f32(scale_of(font, 26.0) * f32(advance(font, 0))))


def expected_boxes(font, size, spacing, x, y, text):
    s = scale_of(font, size)
    glyphs = font.getGlyphSet()
    baseline = f32(y) + s * f32(font["hhea"].ascent)
    pen = f32(x)
    boxes = []
    for k, gid in enumerate(glyph_ids(font, text)):
        if k:
            pen = f32(pen + f32(s * f32(0) + f32(spacing)))
        origin = pen
        pen = f32(pen + s * f32(advance(font, gid)))
        bounds = ControlBoundsPen(glyphs)
        glyphs[font.getGlyphOrder()[gid]].draw(bounds)
        if bounds.bounds is None:
            continue
        x_min, y_min, x_max, y_max = bounds.bounds
        if x_min >= x_max or y_min >= y_max:
            continue
        tx, ty = math.trunc(float(origin)), math.trunc(float(baseline))
        fx, fy = f32(origin - f32(tx)), f32(baseline - f32(ty))
        boxes.append((gid, math.floor(f32(fx + s * f32(x_min))) + tx, math.floor(f32(fy - s * f32(y_max))) + ty,
                      math.ceil(f32(fx + s * f32(x_max))) + tx, math.ceil(f32(fy - s * f32(y_min))) + ty))
    return boxes


@pytest.mark.parametrize("x, y", [(0.0, 0.0), (10.37, -4.81), (-123.9, 77.25)])
def test_glyph_boxes_follow_the_control_bounds(faces, x, y):
    text = "Ag β→ ,.%"  # the space has an advance and no outline
    for index, (_, font) in enumerate(faces):
        assert vt.placed_glyphs(index, 23.7, 0.5, x, y, text) == expected_boxes(font, 23.7, 0.5, x, y, text)


def drawn_glyph(index, size, x, y, character):
    """The one glyph's coverage over its own pixel box, and the box."""
    [(gid, left, top, right, bottom)] = vt.placed_glyphs(index, size, 0.0, x, y, character)
    return vt.draw_text(index, size, 0.0, x, y, character, (left, top, right - left, bottom - top)), gid


@pytest.mark.parametrize("size, x, y", [(14.0, 0.0, 0.0), (26.0, 0.31, 0.77), (61.5, 5.5, -2.125)])
@pytest.mark.parametrize("character", ["O", "g", "&", "ß", "Ω", "→"])
def test_glyph_coverage_sums_to_the_outline_area(faces, size, x, y, character):
    _, font = faces[0]
    coverage, gid = drawn_glyph(0, size, x, y, character)
    pen = AreaPen(font.getGlyphSet())
    font.getGlyphSet()[font.getGlyphOrder()[gid]].draw(pen)
    area = abs(pen.value) * float(scale_of(font, size)) ** 2
    assert coverage.sum() == pytest.approx(area, rel=1e-3)
    assert coverage.min() >= 0 and coverage.max() <= 1


def freetype_coverage(data, gid, scale, box, x, y, supersampling):
    """FreeType's unhinted anti-aliased rendering of the glyph, scaled and placed like ours,
    rendered `supersampling` times finer and averaged back: FreeType flattens curves to within
    about 1/8 of its own pixel, which the finer grid makes negligible."""
    _, left, top, right, bottom = box
    n = supersampling
    width, height = (right - left) * n, (bottom - top) * n
    face = freetype.Face(io.BytesIO(data))
    face.load_glyph(gid, freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING)
    outline = ctypes.byref(face.glyph._FT_GlyphSlot.contents.outline)
    fixed = round(float(scale) * n * 64 * 65536)
    freetype.raw.FT_Outline_Transform(outline, ctypes.byref(freetype.FT_Matrix(fixed, 0, 0, fixed)))
    baseline = f32(y) + scale * f32(2728)
    freetype.raw.FT_Outline_Translate(outline, round((x - left) * n * 64), round((bottom - float(baseline)) * n * 64))
    buffer = (ctypes.c_ubyte * (width * height))()
    bitmap = freetype.FT_Bitmap()
    bitmap.rows, bitmap.width, bitmap.pitch = height, width, width
    bitmap.buffer = ctypes.cast(buffer, ctypes.POINTER(ctypes.c_ubyte))
    bitmap.num_grays, bitmap.pixel_mode = 256, freetype.FT_PIXEL_MODE_GRAY
    assert freetype.raw.FT_Outline_Get_Bitmap(freetype.get_handle(), outline, ctypes.byref(bitmap)) == 0
    fine = np.frombuffer(buffer, np.uint8).reshape(height // n, n, width // n, n) / 255.0
    return fine.mean(axis=(1, 3))


@pytest.mark.parametrize("size, x", [(14.0, 0.0), (26.0, 0.4), (40.0, 0.75)])
def test_glyph_coverage_matches_freetype(faces, size, x):
    for index, (data, font) in enumerate(faces):
        for character in "aeg8@Sψ“":
            [box] = vt.placed_glyphs(index, size, 0.0, x, 0.0, character)
            ours, gid = drawn_glyph(index, size, x, 0.0, character)
            theirs = freetype_coverage(data, gid, scale_of(font, size), box, x, 0.0, 16)
            assert np.abs(ours - theirs).max() <= 3 / 255, character


def test_text_is_clipped_to_the_mask():
    whole = vt.draw_text(0, 26.0, 0.0, 2.0, 3.0, "Clip me", (0, 0, 120, 34))
    part = vt.draw_text(0, 26.0, 0.0, 2.0, 3.0, "Clip me", (40, 10, 30, 12))
    np.testing.assert_allclose(part, whole[10:22, 40:70], rtol=0, atol=1e-5)
    assert not vt.draw_text(0, 26.0, 0.0, 2.0, 3.0, "Clip me", (500, 0, 20, 20)).any()
    assert not vt.draw_text(0, 26.0, 0.0, 2.0, 3.0, "   ", (0, 0, 40, 40)).any()


def numpy_stroke(mask, x0, y0, xa, ya, xb, yb, width):
    h = width / 2
    ys, xs = np.mgrid[0:mask.shape[0], 0:mask.shape[1]]
    cx, cy = xs + x0 + 0.5, ys + y0 + 0.5
    ex, ey = xb - xa, yb - ya
    length2 = ex * ex + ey * ey
    t = np.clip(((cx - xa) * ex + (cy - ya) * ey) / length2, 0, 1) if length2 > 0 else 0.0
    c = (h + 0.5) - np.hypot(cx - (xa + t * ex), cy - (ya + t * ey))
    # The box of the segment grown by 1 + h, the only pixels a stroke may touch.
    inside = ((cx - 0.5 >= math.floor(min(xa, xb) - 1 - h)) & (cx - 0.5 <= math.ceil(max(xa, xb) + 1 + h)) &
              (cy - 0.5 >= math.floor(min(ya, yb) - 1 - h)) & (cy - 0.5 <= math.ceil(max(ya, yb) + 1 + h)))
    new = np.where(inside & (c.astype(np.float32) > 0), np.minimum(c, 1), 0).astype(np.float32)
    return np.maximum(mask, new)


@pytest.mark.parametrize("segment", [
    (3.2, 4.7, 25.9, 17.3, 2.0), (10.0, 10.0, 10.0, 10.0, 3.0), (0.5, 8.5, 30.5, 8.5, 0.0),
    (-10.0, -4.0, 50.0, 33.0, 1.2), (20.0, 2.0, 4.0, 30.0, 5.5)])
def test_stroke_segment_matches_the_capsule(segment):
    rng = np.random.default_rng(7)
    mask = (rng.random((24, 32)) * 0.6).astype(np.float32)
    got = vt.stroke_segment(mask, -3, 2, *segment)
    np.testing.assert_allclose(got, numpy_stroke(mask, -3, 2, *segment), rtol=0, atol=1e-6)


def test_a_zero_width_stroke_half_covers_its_line():
    got = vt.stroke_segment(np.zeros((5, 12), np.float32), 0, 0, 0.5, 2.5, 11.5, 2.5, 0.0)
    np.testing.assert_array_equal(got[2, 1:11], 0.5)
    assert not got[0].any() and not got[4].any()


def numpy_halo(mask, radius):
    reach = math.ceil(radius)
    out = np.zeros_like(mask)
    height, width = mask.shape
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            w = np.float32(min(max(radius + 0.5 - math.hypot(dx, dy), 0.0), 1.0))
            if w <= 0:
                continue
            shifted = np.zeros_like(mask)
            shifted[max(dy, 0):height + min(dy, 0), max(dx, 0):width + min(dx, 0)] = \
                mask[max(-dy, 0):height - max(dy, 0), max(-dx, 0):width - max(dx, 0)]
            out = np.maximum(out, w * shifted)
    return out


@pytest.mark.parametrize("radius", [0.0, 0.5, 1.5, 2.3, 4.0])
def test_spread_halo_matches_the_disc(radius):
    rng = np.random.default_rng(3)
    mask = np.where(rng.random((17, 23)) < 0.15, rng.random((17, 23)), 0).astype(np.float32)
    np.testing.assert_array_equal(vt.spread_halo(mask, radius), numpy_halo(mask, radius))


def test_halo_weights_at_radius_one_and_a_half():
    dot = np.zeros((7, 7), np.float32)
    dot[3, 3] = 1
    halo = vt.spread_halo(dot, 1.5)
    assert halo[3, 3] == 1 and halo[3, 4] == 1 and halo[2, 3] == 1
    assert halo[4, 4] == np.float32(2 - math.sqrt(2))
    assert halo[3, 5] == 0 and halo[3, 1] == 0


def test_paint_mask_blends_inside_the_frame():
    rng = np.random.default_rng(5)
    frame = rng.integers(0, 256, (9, 11, 3), dtype=np.uint8)
    mask = np.where(rng.random((6, 8)) < 0.7, rng.random((6, 8)), 0).astype(np.float32)
    mask[0, 0] = -0.5  # never painted
    colour = np.array([255, 30, 140], np.float32)
    got = vt.paint_mask(mask, 6, -2, frame, (255, 30, 140), 0.8)
    expected = frame.copy()
    for row in range(6):
        for column in range(8):
            px, py, v = 6 + column, -2 + row, mask[row, column]
            if v > 0 and 0 <= px < 11 and 0 <= py < 9:
                a = f32(v) * f32(0.8)
                blend = a * colour + (f32(1) - a) * frame[py, px].astype(np.float32)
                expected[py, px] = np.clip(np.floor(blend + f32(0.5)), 0, 255)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("opacity, old, expected", [(1.0, 17, 255), (0.5, 0, 128)])
def test_paint_mask_full_and_half(opacity, old, expected):
    frame = np.full((1, 1, 3), old, np.uint8)
    got = vt.paint_mask(np.ones((1, 1), np.float32), 0, 0, frame, (255, 255, 255), opacity)
    assert got.tolist() == [[[expected] * 3]]
