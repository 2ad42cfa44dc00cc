/*
 * Turns the arguments of a Python write call into a video request, opens the output and runs the
 * frame loop. The arguments are bound against one parameter table, parsed into the request, and
 * the output is checked before a sink is opened; the sink is then moved into the loop that draws
 * and pushes frames. The cancel poll, the progress sink and the runner share one error slot,
 * through which an exception raised in a callback gets back to the caller.
 */
#include "python/parallax/parallax_video_writing.hpp"

#include <utility>

#include "base/result.hpp"
#include "parallax/video/video_output.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/stacking/output_target_check.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/binding/progress_bridges.hpp"

namespace vantu::python {
namespace {

constexpr Parameter write_parameters[] = {
    {"output"},
    keyword("encoder", "\"auto\""),
    keyword("codec", "\"h264\""),
    keyword("ffmpeg", "None"),
    keyword("progress", "None"),
    keyword("cancel", "None"),
};

// Wraps the video error as the Video case of ParallaxError, so that it goes through the same
// exception mapping as the group's other errors.
PendingPythonError video_failure(parallax::VideoError error) {
    return parallax_error_to_exception(parallax::ParallaxError{parallax::ParallaxError::Video{std::move(error)}});
}

// The request, or the ValueError of an encoder or codec not understood; nothing is touched.
PyResult<parallax::VideoRequest> video_request(const BoundArguments& bound) {
    parallax::VideoRequest request;
    request.output = VANTU_TRY(bound.get("output", to_path));
    const std::string encoder = VANTU_TRY(bound.get_or("encoder", to_text, "auto"));
    const std::string codec = VANTU_TRY(bound.get_or("codec", to_text, "h264"));
    std::optional<std::filesystem::path> ffmpeg = VANTU_TRY(bound.get_optional("ffmpeg", to_path));
    auto road = parallax::parse_video_road(encoder);
    if (!road) return py_error(ErrorKind::value, std::move(road).error());
    request.road = *road;
    // The png road returns before the codec is parsed, so encoder="png" with codec="xyz" raises no
    // ValueError about the codec, and `ffmpeg` is not stored. Both values have still been
    // converted above, so a wrong type fails on either road.
    if (request.road == parallax::VideoRoad::png) return request;
    auto parsed_codec = parallax::parse_video_codec(codec);
    if (!parsed_codec) return py_error(ErrorKind::value, std::move(parsed_codec).error());
    request.codec = *parsed_codec;
    if (ffmpeg) request.ffmpeg = std::move(*ffmpeg);
    return request;
}

}  // namespace

const ParameterSpec parallax_write_spec{"write", "ParallaxVideo", write_parameters, Receiver::self};

const std::string_view parallax_write_doc =
    "Write the video to `output`: an MP4 through ffmpeg (also MOV or Matroska,\n"
    "chosen by the extension) with `encoder` \"auto\" or \"ffmpeg\" and `codec`\n"
    "\"h264\" or \"hevc\", or, with the \"png\" encoder, numbered PNG frames\n"
    "(\"frame-00000.png\", ...) in the `output` directory. `ffmpeg` names the\n"
    "program (found on `PATH` by default). `progress` hears each frame written;\n"
    "returns False when `cancel` stopped the run.";

PyResult<PyObject*> write_parallax_video(const parallax::VideoSpec& spec, std::uint64_t frame_count,
                                         parallax::FrameDrawer draw, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(parallax_write_spec, args, kwargs));
    const parallax::VideoRequest request = VANTU_TRY(video_request(bound));
    // Frames go to a folder that the PNG road makes; a video file needs its folder first.
    if (request.road == parallax::VideoRoad::ffmpeg) VANTU_TRY(check_output_location("output", request.output));
    else if (request.output.empty())
        return py_error(ErrorKind::value, "argument 'output': must name a folder, got an empty path");
    auto sink = parallax::open_frame_sink(request, spec);
    if (!sink) return std::unexpected(video_failure(std::move(sink).error()));

    // Both bridges and the runner are given this slot, so it is declared before them and destroyed
    // after them.
    CallbackErrorSlot slot;
    PythonCancelPoll cancel(VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None), slot);
    PythonProgressSink progress(VANTU_TRY(bound.get_optional("progress", to_callable)).value_or(Py_None), slot);
    // Two layers of failure come back: VANTU_TRY takes the outer one, a callback's exception, and
    // the inner result is left in `outcome` for the video error check below.
    auto outcome = VANTU_TRY(run_with_callbacks(slot, [&] {
        return parallax::write_frames(std::move(*sink), frame_count, draw, cancel, &progress);
    }));
    if (!outcome) return std::unexpected(video_failure(std::move(outcome).error()));
    return PyBool_FromLong(*outcome == parallax::WriteOutcome::written);
}

}  // namespace vantu::python
