#pragma once

#include <cstdint>

#include "draw/rgb_frame.hpp"
#include "platform/function_ref.hpp"

namespace vantu::parallax {

// Draws frame `index` of a video into `frame`, whose buffer may hold an earlier frame.
using FrameDrawer = platform::FunctionRef<void(std::uint64_t index, draw::RgbFrame& frame)>;

}  // namespace vantu::parallax
