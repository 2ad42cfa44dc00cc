// Text and shape drawing of the overlay, which no public entry reaches by itself:
//   label_font_bytes() -> (regular bytes, semibold bytes)
//   measure_text_width(face, size, spacing, text) -> float; face 0 Regular, 1 SemiBold
//   placed_glyphs(face, size, spacing, x, y, text) -> [(glyph, left, top, right, bottom), ...]
//   draw_text(face, size, spacing, x, y, text, (x0, y0, width, height)) -> float32 (h, w)
//   stroke_segment(mask, x0, y0, xa, ya, xb, yb, width) -> float32 (h, w), mask float32 (h, w)
//   spread_halo(mask, radius) -> float32 (h, w)
//   paint_mask(mask, x0, y0, frame uint8 (h, w, 3), (r, g, b), opacity) -> uint8 (h, w, 3)
//   text_masks_seconds(texts, size, repeats) -> median engine seconds of each text into its own mask
#include <Python.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "draw/embedded_fonts.hpp"
#include "draw/mask_painting.hpp"
#include "draw/shape_drawing.hpp"
#include "draw/text/font_face.hpp"
#include "draw/text/text_drawing.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/result_helpers.hpp"
#include "parallax_testing_support.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using draw::CoverageMask;
using python::ElementType;

// Drives the overlay's text and shape drawing piece by piece, with numpy arrays standing for
// coverage masks and frames. Incoming arrays are checked for type, rank and layout and then copied
// into engine objects, so drawing does not change the caller's arrays. Results leave by moving the
// sample buffer into a new array. The entries that measure or draw text share one set of fonts,
// loaded at first use, and the timing entry runs measuring, mask creation and drawing together.
const draw::LabelFonts& fonts() {
    // A local static is initialised once, even with several threads, and stays until the process
    // ends. The pointers face_of gives out rely on that.
    static const draw::LabelFonts loaded = *draw::load_embedded_font();
    return loaded;
}

// The pointer leads into the static fonts, so callers dereference it but do not own it. Indices
// other than 0 and 1 are refused before any font is touched.
PyResult<const draw::FontFace*> face_of(int index) {
    if (index != 0 && index != 1) return python::py_error(python::ErrorKind::value, "face is 0 or 1");
    return index == 0 ? &fonts().regular : &fonts().semibold;
}

// These checks come before any raw access: the callers read the data as one flat run of a known
// type and index the shape by rank. An object that is no array arrives as null and gets the same
// TypeError as a wrong type.
PyResult<PyArrayObject*> checked_array(PyObject* object, ElementType type, int dimensions) {
    PyArrayObject* array = VANTU_TRY(python::ndarray_or_null(object));
    if (array == nullptr || !python::has_element_type(array, type) || !python::is_c_contiguous(array) ||
        PyArray_NDIM(array) != dimensions)
        return python::py_error(python::ErrorKind::type, "a C-ordered array of the expected type and rank");
    return array;
}

// numpy lists height first, so shape[1] is the width: a (20, 30) array becomes a mask 30 wide and
// 20 high with its origin at x0, y0.
PyResult<CoverageMask> mask_of(PyObject* object, std::int64_t x0, std::int64_t y0) {
    PyArrayObject* array = VANTU_TRY(checked_array(object, ElementType::f32, 2));
    const auto shape = python::array_shape(array);
    CoverageMask mask = CoverageMask::covering(x0, y0, static_cast<std::uint32_t>(shape[1]),
                                               static_cast<std::uint32_t>(shape[0]));
    // The byte count comes from the mask, which was sized from the same shape. Copying is what
    // lets stroke draw into the mask without altering the caller's array.
    std::memcpy(mask.samples.data(), python::array_data<float>(array), mask.samples.size() * sizeof(float));
    return mask;
}

// Takes the mask by value and moves its samples into the array, so callers give up their mask. The
// shape is height first, the reverse of the order covering takes.
PyResult<PyObject*> mask_array(CoverageMask mask) {
    const std::size_t shape[] = {mask.height, mask.width};
    return python::array_over_buffer(std::move(mask.samples), shape);
}

PyResult<PyObject*> font_bytes(PyObject*, PyObject*) {
    const auto regular = draw::embedded_regular_face(), semibold = draw::embedded_semibold_face();
    // The length is passed explicitly, because font data is binary and may contain null bytes.
    PyObject* a = python::checked_new(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(regular.data()), static_cast<Py_ssize_t>(regular.size())));
    PyObject* b = python::checked_new(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(semibold.data()),
                                                                static_cast<Py_ssize_t>(semibold.size())));
    return python::checked_new(Py_BuildValue("(NN)", a, b));
}

PyResult<PyObject*> measure(PyObject*, PyObject* args) {
    int face;
    double size, spacing;
    const char* text;
    if (!PyArg_ParseTuple(args, "idds", &face, &size, &spacing, &text)) return python::fetched_py_error();
    // The s format delivers the text as UTF-8 and refuses strings with embedded null characters,
    // so text reaches the engine whole.
    return python::to_python(draw::measure_text_width(*VANTU_TRY(face_of(face)), size, spacing, text));
}

PyResult<PyObject*> placed(PyObject*, PyObject* args) {
    int face;
    double size, spacing, x, y;
    const char* text;
    if (!PyArg_ParseTuple(args, "idddds", &face, &size, &spacing, &x, &y, &text)) return python::fetched_py_error();
    std::vector<std::tuple<std::uint32_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> rows;
    // The glyph structs are flattened into tuples because to_python converts standard types; the
    // order here is the order Python sees.
    for (const draw::PlacedGlyph& glyph : draw::place_glyphs(*VANTU_TRY(face_of(face)), size, spacing, x, y, text))
        rows.emplace_back(glyph.glyph, glyph.left, glyph.top, glyph.right, glyph.bottom);
    return python::to_python(rows);
}

PyResult<PyObject*> text(PyObject*, PyObject* args) {
    int face;
    double size, spacing, x, y;
    const char* line;
    long long x0, y0;
    unsigned int width, height;
    // The mask rectangle is a nested tuple in the call. Its origin is read as signed, so a mask
    // may begin at negative coordinates, while width and height are unsigned.
    if (!PyArg_ParseTuple(args, "idddds(LLII)", &face, &size, &spacing, &x, &y, &line, &x0, &y0, &width, &height))
        return python::fetched_py_error();
    CoverageMask mask = CoverageMask::covering(x0, y0, width, height);
    draw::draw_text(mask, *VANTU_TRY(face_of(face)), size, spacing, x, y, line);
    return mask_array(std::move(mask));
}

PyResult<PyObject*> stroke(PyObject*, PyObject* args) {
    PyObject* array;
    long long x0, y0;
    double xa, ya, xb, yb, width;
    if (!PyArg_ParseTuple(args, "OLLddddd", &array, &x0, &y0, &xa, &ya, &xb, &yb, &width))
        return python::fetched_py_error();
    // The stroke is drawn over the samples passed in, so a test can accumulate strokes by feeding
    // one result into the next call.
    CoverageMask mask = VANTU_TRY(mask_of(array, x0, y0));
    draw::stroke_segment(mask, xa, ya, xb, yb, width);
    return mask_array(std::move(mask));
}

PyResult<PyObject*> halo(PyObject*, PyObject* args) {
    PyObject* array;
    double radius;
    if (!PyArg_ParseTuple(args, "Od", &array, &radius)) return python::fetched_py_error();
    // The origin is fixed at 0, 0 because only samples come back and the caller supplies no
    // position.
    return mask_array(draw::spread_halo(VANTU_TRY(mask_of(array, 0, 0)), radius));
}

PyResult<PyObject*> paint(PyObject*, PyObject* args) {
    PyObject *mask_object, *frame_object;
    long long x0, y0;
    unsigned char r, g, b;
    float opacity;
    // The b format raises OverflowError outside 0 to 255, so a colour component of 256 is refused
    // and does not wrap to 0.
    if (!PyArg_ParseTuple(args, "OLLO(bbb)f", &mask_object, &x0, &y0, &frame_object, &r, &g, &b, &opacity))
        return python::fetched_py_error();
    const CoverageMask mask = VANTU_TRY(mask_of(mask_object, x0, y0));
    PyArrayObject* array = VANTU_TRY(checked_array(frame_object, ElementType::u8, 3));
    const auto shape = python::array_shape(array);
    // The rank was checked as 3 above, so shape[2] exists; its value must be 3 because the copy
    // below counts three bytes per pixel.
    if (shape[2] != 3) return python::py_error(python::ErrorKind::value, "a frame is (h, w, 3)");
    draw::RgbFrame frame{static_cast<std::uint32_t>(shape[1]), static_cast<std::uint32_t>(shape[0]), {}};
    const auto* data = python::array_data<std::uint8_t>(array);
    // Widening the first factor makes the product a size_t. With 40000 by 40000 pixels the count
    // is 4,800,000,000, more than 32 bits can hold.
    frame.pixels.assign(data, data + std::size_t{frame.width} * frame.height * 3);
    draw::paint_mask(mask, frame, {r, g, b}, opacity);
    const std::size_t out_shape[] = {frame.height, frame.width, 3};
    return python::array_over_buffer(std::move(frame.pixels), out_shape);
}

PyResult<PyObject*> text_masks_seconds(PyObject*, PyObject* args) {
    PyObject* list;
    double size;
    int repeats;
    if (!PyArg_ParseTuple(args, "Odi", &list, &size, &repeats) || repeats < 1) return python::fetched_py_error();
    // The texts are converted before timing starts, so the cost of reading Python strings stays
    // out of the measurement. The fonts are fetched ahead of it too, which keeps their first
    // loading out.
    const auto texts = VANTU_TRY(python::to_list(python::to_text)(list));
    const draw::FontFace& face = fonts().regular;
    return python::to_python(median_seconds(
        [&] {
            // One repeat covers the whole list, and creating the mask counts towards the time as
            // well as measuring and drawing.
            for (const std::string& line : texts) {
                const double width = draw::measure_text_width(face, size, 0.0, line);
                // Rounding up and adding 2 leaves room for the one-pixel offset the text is drawn
                // at. A width of 41.3 at size 16 gives a mask 44 wide and 18 high.
                CoverageMask mask = CoverageMask::covering(0, 0, static_cast<std::uint32_t>(std::ceil(width)) + 2,
                                                           static_cast<std::uint32_t>(std::ceil(size)) + 2);
                draw::draw_text(mask, face, size, 0.0, 1.0, 1.0, line);
            }
        },
        repeats));
}

// entry adapts functions that return PyResult to the plain signature the table needs.
PyMethodDef methods[] = {
    {"label_font_bytes", entry<font_bytes>, METH_NOARGS, nullptr},
    {"measure_text_width", entry<measure>, METH_VARARGS, nullptr},
    {"placed_glyphs", entry<placed>, METH_VARARGS, nullptr},
    {"draw_text", entry<text>, METH_VARARGS, nullptr},
    {"stroke_segment", entry<stroke>, METH_VARARGS, nullptr},
    {"spread_halo", entry<halo>, METH_VARARGS, nullptr},
    {"paint_mask", entry<paint>, METH_VARARGS, nullptr},
    {"text_masks_seconds", entry<text_masks_seconds>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_draw_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
