/*
 * Draws frames of a film plan and hands them to Python as uint8 arrays, either one by index or the
 * whole film through a callback. Drawing runs without the interpreter lock, while array building
 * and callbacks run with it held. The film loop collects errors from the cancel and progress
 * callbacks in one shared slot and has to empty it before going on.
 */
#include "python/parallax/parallax_frame_delivery.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "parallax/overlay/frame_drawing.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/progress_bridges.hpp"

namespace vantu::python {
namespace {

// R, G, B, 255 or B, G, R, 255 for each pixel.
std::vector<std::uint8_t> four_channels(const std::vector<std::uint8_t>& rgb, bool blue_first) {
    const std::size_t pixels = rgb.size() / 3;
    std::vector<std::uint8_t> out(pixels * 4);
    // The offset swaps red and blue: a pixel 10, 20, 30 becomes 30, 20, 10, 255 with blue first
    // and 10, 20, 30, 255 without.
    const std::size_t first = blue_first ? 2 : 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        out[4 * i] = rgb[3 * i + first];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i + 2 - first];
        out[4 * i + 3] = 255;
    }
    return out;
}

draw::RgbFrame draw_released(const parallax::FilmPlan& plan, std::uint64_t index) {
    // The lock is released for this scope and taken back on return, so nothing called here may
    // touch Python objects.
    ReleasedInterpreterLock released;
    return parallax::draw_frame(plan, index);
}

}  // namespace

PyResult<PyObject*> frame_to_array(draw::RgbFrame frame, std::string_view format) {
    const bool rgb = format == "rgb";
    if (!rgb && format != "rgba" && format != "bgra")
        return py_error(ErrorKind::value,
                        "format must be \"rgb\", \"rgba\" or \"bgra\"; got " + base::quoted_text(format));
    const std::array<std::size_t, 3> shape{frame.height, frame.width, rgb ? 3u : 4u};
    if (rgb) return array_over_buffer(std::move(frame.pixels), shape);
    std::vector<std::uint8_t> four = four_channels(frame.pixels, format == "bgra");
    frame.pixels = {};
    return array_over_buffer(std::move(four), shape);
}

PyResult<PyObject*> render_frame_array(const parallax::FilmPlan& plan, std::uint64_t index, std::string_view format) {
    const std::uint64_t count = plan.camera.frame_count;
    if (index >= count)
        return py_error(ErrorKind::value, "frame " + std::to_string(index) + " is past the video's " +
                                              std::to_string(count) + " frames");
    return frame_to_array(draw_released(plan, index), format);
}

PyResult<PyObject*> render_frames(const parallax::FilmPlan& plan, PyObject* on_frame, std::string_view format,
                                  PyObject* progress, PyObject* cancel) {
    // Declared before the poll and the sink, which both refer to it, so it outlives them.
    CallbackErrorSlot slot;
    PythonCancelPoll poll(cancel, slot);
    PythonProgressSink frames_done(progress, slot);
    const std::uint64_t count = plan.camera.frame_count;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (poll.should_stop()) {
            // A stop can mean that the cancel callback raised or that it asked to stop. The slot
            // tells them apart, and a kept exception wins over returning False.
            if (auto kept = slot.take()) return std::unexpected(std::move(*kept));
            Py_RETURN_FALSE;
        }
        PyRef array = PyRef::steal(VANTU_TRY(frame_to_array(draw_released(plan, i), format)));
        PyRef index = PyRef::steal(checked_new(PyLong_FromUnsignedLongLong(i)));
        PyRef answer = PyRef::steal(PyObject_CallFunctionObjArgs(on_frame, array.get(), index.get(), nullptr));
        if (!answer) return fetched_py_error();
        // Reported after on_frame has returned, so the count covers delivered frames: the first of
        // 10 reports 1 of 10.
        frames_done.report({base::ProgressEvent::Frame{i + 1, count}});
        // Looked at before the answer, so an exception from the progress callback is raised even
        // when on_frame returned False.
        if (auto kept = slot.take()) return std::unexpected(std::move(*kept));
        // Compares identity, so None, 0 or any other falsy answer lets the run continue. False on
        // the last frame still makes the result False.
        if (answer.get() == Py_False) Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
}

}  // namespace vantu::python
