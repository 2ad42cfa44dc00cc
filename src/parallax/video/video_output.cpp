/*
 * Opens the sink that a video write pushes its frames into, either PNG files in a staging folder
 * or a running ffmpeg. For ffmpeg the steps go from checks to resources: frame sides, container,
 * available encoders and encoder arguments, then the temporary file, then the process. The first
 * step that fails returns its error, and what was opened before it is released by its owner. On
 * success the sink owns the process and the temporary file.
 */
#include "parallax/video/video_output.hpp"

#include "base/result.hpp"
#include "parallax/video/ffmpeg_command_line.hpp"
#include "parallax/video/ffmpeg_probe.hpp"
#include "parallax/video/ffmpeg_sink.hpp"
#include "parallax/video/png_frame_directory.hpp"
#include "parallax/video/png_frame_sink.hpp"

namespace vantu::parallax {
namespace {

// The path means descriptor 3 of whichever process opens it, here ffmpeg, so the number must match
// the descriptor_3 option below.
const std::filesystem::path ffmpeg_output_through_descriptor = "/dev/fd/3";

std::expected<std::unique_ptr<FrameSink>, VideoError> open_ffmpeg_sink(const VideoRequest& request,
                                                                        const VideoSpec& spec) {
    // Both sides must be even: 1921 by 1080 is refused here, before ffmpeg is asked for its
    // encoders.
    if (spec.width % 2 != 0 || spec.height % 2 != 0)
        return std::unexpected(VideoError{VideoError::OddSides{spec.width, spec.height}});
    const std::string container = VANTU_TRY(video_container(request.output));
    const std::string encoders = VANTU_TRY(list_ffmpeg_encoders(request.ffmpeg));
    std::vector<std::string> encoder = VANTU_TRY(encoder_arguments(encoders, request.codec, spec));

    auto temporary = base::AtomicFile::create(request.output);
    if (!temporary)
        return std::unexpected(
            VideoError{VideoError::Io{"creating", request.output, temporary.error().code.message()}});
    // ffmpeg writes into our temporary file through its descriptor 3, so the file it fills has
    // no name (where the filesystem allows) and a killed write leaves nothing behind.
    const std::vector<std::string> arguments =
        ffmpeg_arguments(spec, std::move(encoder), container, ffmpeg_output_through_descriptor);
    platform::ChildProcessOptions options;
    // FfmpegSink needs standard input and standard error as pipes. Standard output is discarded
    // because the video leaves through descriptor 3.
    options.standard_input = platform::ChildStream::pipe;
    options.standard_output = platform::ChildStream::null_device;
    options.standard_error = platform::ChildStream::pipe;
    // The descriptor still belongs to the temporary file, which therefore has to stay open until
    // the process is spawned.
    options.descriptor_3 = temporary->descriptor();
    auto child = platform::ChildProcess::spawn(request.ffmpeg, arguments, options);
    if (!child) return std::unexpected(VideoError{VideoError::FfmpegStart{child.error().message()}});
    return std::make_unique<FfmpegSink>(std::move(*child), std::move(*temporary), request.output, spec);
}

}  // namespace

std::expected<std::unique_ptr<FrameSink>, VideoError> open_frame_sink(const VideoRequest& request,
                                                                      const VideoSpec& spec) {
    if (request.road == VideoRoad::ffmpeg) return open_ffmpeg_sink(request, spec);
    // On this road the output names a folder, and the request's codec and ffmpeg path are not
    // used.
    platform::OwnedScratchDirectory staging = VANTU_TRY(make_png_staging_directory(request.output));
    return std::make_unique<PngFrameSink>(request.output, std::move(staging), spec);
}

}  // namespace vantu::parallax
