#pragma once

// Readying the output of a video write and the sink its frames go to. On the ffmpeg road
// nothing is created before ffmpeg has been probed and found fit; on the PNG road the frame
// directory is readied.

#include <expected>
#include <memory>

#include "parallax/video/frame_sink.hpp"
#include "parallax/video/video_request.hpp"
#include "parallax/video/video_spec.hpp"

namespace vantu::parallax {

std::expected<std::unique_ptr<FrameSink>, VideoError> open_frame_sink(const VideoRequest& request,
                                                                      const VideoSpec& spec);

}  // namespace vantu::parallax
