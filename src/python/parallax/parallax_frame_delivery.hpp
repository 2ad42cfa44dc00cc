#pragma once

// Frames of a parallax video handed to Python: drawn with the interpreter lock released, then
// turned into (height, width, channels) uint8 arrays in "rgb", "rgba" or "bgra" order.

#include <cstdint>
#include <string_view>

#include "draw/rgb_frame.hpp"
#include "parallax/film/film_plan.hpp"
#include "python/binding/pending_error.hpp"
#include "python/binding/py_ref.hpp"

namespace vantu::python {

// "rgb" arrays take over the frame's buffer; the four-channel forms are one new buffer. An
// unknown format is a ValueError, judged only now, after the frame was drawn.
PyResult<PyObject*> frame_to_array(draw::RgbFrame frame, std::string_view format);

// The index is checked first (ValueError past the last frame).
PyResult<PyObject*> render_frame_array(const parallax::FilmPlan& plan, std::uint64_t index, std::string_view format);

// Every frame in order to on_frame(array, index); False when `cancel` stopped the run or
// on_frame returned False itself, else True. A callback's exception is raised.
PyResult<PyObject*> render_frames(const parallax::FilmPlan& plan, PyObject* on_frame, std::string_view format,
                                  PyObject* progress, PyObject* cancel);

}  // namespace vantu::python
