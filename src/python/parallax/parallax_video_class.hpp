#pragma once

// The parallax group's classes: `ParallaxVideo`, one filmed video of a prepared scene, and
// `ParallaxFrames`, the iterator over its frames.

#include "python/binding/class_object.hpp"

namespace vantu::python {

ClassDefinition& parallax_video_class();
ClassDefinition& parallax_frames_class();

}  // namespace vantu::python
