#pragma once

// The body of `ParallaxVideo.write`: the arguments converted and checked, the output readied
// with the interpreter lock held, then every frame drawn and pushed with it released, and the
// outcome as True, False or the exception.

#include <Python.h>

#include <cstdint>
#include <string_view>

#include "parallax/video/frame_loop.hpp"
#include "python/parameters.hpp"

namespace vantu::python {

// What writing needs to know of a filmed video besides how its frames are drawn.
struct WritableVideo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint64_t frame_count = 0;
};

// (output, *, encoder="auto", codec="h264", ffmpeg=None, progress=None, cancel=None)
extern const ParameterSpec parallax_write_spec;
extern const std::string_view parallax_write_doc;

// Binds `args` and `kwargs` by parallax_write_spec. A stored callback exception wins over the
// outcome; then True when written, False when cancelled, else RuntimeError with the error's text.
PyResult<PyObject*> write_parallax_video(const WritableVideo& video, parallax::FrameDrawer draw, PyObject* args,
                                         PyObject* kwargs);

}  // namespace vantu::python
