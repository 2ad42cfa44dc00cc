#pragma once

// Copies into memory that is not read again soon, with stores that go past the caches: an
// ordinary store first reads its target line in, so a copy larger than the caches moves half
// as many bytes again as it needs to.

#include <cstddef>

namespace vantu::platform {

// Copies `count` floats between ranges that do not overlap. The copy is complete, for other
// threads too, before any later store of the calling thread.
void copy_floats_streaming(float* target, const float* source, std::size_t count);

}  // namespace vantu::platform
