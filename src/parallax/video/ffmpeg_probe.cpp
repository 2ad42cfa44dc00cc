/*
 * Runs the given ffmpeg once and returns its encoder list as text, which encoder_arguments can
 * search for encoder names.
 */
#include "parallax/video/ffmpeg_probe.hpp"

#include "base/utf8.hpp"
#include "platform/child_process/child_process.hpp"
#include "platform/child_process/pipe_reading.hpp"

namespace vantu::parallax {

std::expected<std::string, VideoError> list_ffmpeg_encoders(const std::filesystem::path& ffmpeg) {
    platform::ChildProcessOptions options;
    options.standard_input = platform::ChildStream::null_device;
    options.standard_output = platform::ChildStream::pipe;
    // Error output is discarded rather than piped, as an unread pipe could fill and stall the
    // child.
    options.standard_error = platform::ChildStream::null_device;
    const std::string arguments[] = {"-hide_banner", "-encoders"};
    auto child = platform::ChildProcess::spawn(ffmpeg, arguments, options);
    if (!child) return std::unexpected(VideoError{VideoError::FfmpegStart{child.error().message()}});
    // The pipe is read to its end before the wait; the other way round, a child blocked on a full
    // pipe would never exit.
    const platform::UniqueFd output = child->take_standard_output();
    // A read that fails midway leaves no list: the encoder choice then reports what is missing.
    const std::string listed = platform::read_to_end(output.get()).value_or(std::string());
    (void)child->wait();
    return base::lossy_utf8(listed);
}

}  // namespace vantu::parallax
