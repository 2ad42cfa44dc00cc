// Video writing driven with synthetic frames, through the same argument handling, sinks,
// progress and cancel bridges as `ParallaxVideo.write`:
//   write_gradient_video((width, height, fps, frame_count), output, **write_keywords)
//   write_docstring() -> the docstring `ParallaxVideo.write` will carry, signature first
// Frame i holds red = x * 255 // (width - 1), green = y * 255 // (height - 1) and
// blue = i * 37 % 256 (a side of one pixel gives 0).
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "draw/rgb_frame.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/parallax/parallax_video_writing.hpp"
#include "python/binding/py_ref.hpp"

namespace vantu::testing {
namespace {

using python::PyRef;
using python::PyResult;

// Like a drawn frame, into the buffer the frame already has: every byte is written.
void draw_gradient_frame(std::uint32_t width, std::uint32_t height, std::uint64_t index, draw::RgbFrame& frame) {
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(std::size_t{width} * height * 3);
    const auto level = [](std::uint32_t at, std::uint32_t side) {
        return static_cast<std::uint8_t>(side > 1 ? std::uint64_t{at} * 255 / (side - 1) : 0);
    };
    const auto blue = static_cast<std::uint8_t>(index * 37 % 256);
    // Red and blue are the same on every row: one row is worked out and copied, so the bench
    // times the writing, not this stand-in for drawing.
    std::vector<std::uint8_t> row(frame.row_bytes());
    for (std::uint32_t x = 0; x < width; ++x) {
        row[std::size_t{x} * 3] = level(x, width);
        row[std::size_t{x} * 3 + 2] = blue;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* pixel = frame.pixels.data() + y * frame.row_bytes();
        std::copy(row.begin(), row.end(), pixel);
        const std::uint8_t green = level(y, height);
        for (std::uint32_t x = 0; x < width; ++x) pixel[std::size_t{x} * 3 + 1] = green;
    }
}

PyResult<PyObject*> write_gradient_video(PyObject*, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) < 1) return python::py_error(python::ErrorKind::type, "expected the video's shape");
    PyRef shape = PyRef::steal(PySequence_Tuple(PyTuple_GET_ITEM(args, 0)));
    if (!shape) return python::fetched_py_error();
    if (PyTuple_GET_SIZE(shape.get()) != 4)
        return python::py_error(python::ErrorKind::type, "the shape is (width, height, fps, frame_count)");
    const std::uint32_t width = VANTU_TRY(python::to_u32(PyTuple_GET_ITEM(shape.get(), 0)));
    const std::uint32_t height = VANTU_TRY(python::to_u32(PyTuple_GET_ITEM(shape.get(), 1)));
    const std::uint32_t fps = VANTU_TRY(python::to_u32(PyTuple_GET_ITEM(shape.get(), 2)));
    const std::uint64_t frame_count = VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(shape.get(), 3)));
    const auto draw_into = [&](std::uint64_t index, draw::RgbFrame& frame) {
        draw_gradient_frame(width, height, index, frame);
    };
    PyRef rest = PyRef::steal(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    if (!rest) return python::fetched_py_error();
    return python::write_parallax_video(parallax::video_spec(width, height, fps), frame_count, draw_into, rest.get(),
                                        kwargs);
}

PyResult<PyObject*> write_docstring(PyObject*) {
    const std::string doc = python::docstring_with_signature(python::parallax_write_spec, python::parallax_write_doc);
    return python::checked_new(PyUnicode_FromStringAndSize(doc.data(), static_cast<Py_ssize_t>(doc.size())));
}

PyMethodDef methods[] = {
    {"write_docstring", python::no_arguments_entry<write_docstring>, METH_NOARGS, nullptr},
    {"write_gradient_video", python::keywords_method<write_gradient_video>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_parallax_video_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
