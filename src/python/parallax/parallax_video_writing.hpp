#pragma once

// The body of `ParallaxVideo.write`: the arguments converted and checked, the output readied
// with the interpreter lock held, then every frame drawn and pushed with it released, and the
// outcome as True, False or the exception.

#include <Python.h>

#include <cstdint>
#include <string_view>

#include "parallax/video/frame_loop.hpp"
#include "parallax/video/video_spec.hpp"
#include "python/binding/parameters.hpp"

namespace vantu::python {

// (output, *, encoder="auto", codec="h264", ffmpeg=None, progress=None, cancel=None)
extern const ParameterSpec parallax_write_spec;
extern const std::string_view parallax_write_doc;

// Binds `args` and `kwargs` by parallax_write_spec. A stored callback exception wins over the
// outcome; then True when written, False when cancelled, else RuntimeError with the error's text.
PyResult<PyObject*> write_parallax_video(const parallax::VideoSpec& spec, std::uint64_t frame_count,
                                         parallax::FrameDrawer draw, PyObject* args, PyObject* kwargs);

}  // namespace vantu::python
