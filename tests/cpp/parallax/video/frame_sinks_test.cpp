/*
 * Checks the two places video frames can go: a directory of numbered PNG files and an ffmpeg
 * process fed through a pipe. Both build their result out of sight and publish it only in finish,
 * so the tests look at the folders before and after to see what a failure, a stop or a dropped
 * sink leaves behind. The ffmpeg tests run small shell scripts in its place, which makes early
 * exits, error messages and stalls repeatable. Polls with a fixed answer decide whether a waiting
 * call may go on.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "parallax/video/ffmpeg_sink.hpp"
#include "parallax/video/png_frame_directory.hpp"
#include "parallax/video/png_frame_sink.hpp"
#include "temporary_folder.hpp"

namespace vantu::parallax {
namespace {

namespace fs = std::filesystem;

using test_support::TemporaryFolder;

draw::RgbFrame frame(std::uint32_t width, std::uint32_t height) {
    // Three bytes per pixel, all of the same value; the tests look at sizes and not at the
    // picture.
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 7)};
}

// A poll that never stops the run, or always does.
struct FixedPoll final : base::CancelPoll {
    bool stop = false;
    int asked = 0;
    bool should_stop() override {
        ++asked;
        return stop;
    }
};

std::string text_of(const std::expected<SinkStep, VideoError>& result) {
    if (!result) return video_error_text(result.error());
    return *result == SinkStep::done ? "success" : "stopped";
}

// An ffmpeg stand-in: `script` run by /bin/sh with standard input and error piped, writing
// into a temporary file for `output`.
FfmpegSink shell_sink(const std::string& script, const fs::path& output, VideoSpec spec) {
    auto temporary = base::AtomicFile::create(output);
    EXPECT_TRUE(temporary);
    platform::ChildProcessOptions options;
    options.standard_input = platform::ChildStream::pipe;
    options.standard_output = platform::ChildStream::null_device;
    options.standard_error = platform::ChildStream::pipe;
    // The child inherits the temporary file as descriptor 3 and opens it as /dev/fd/3, so it needs
    // no file name.
    options.descriptor_3 = temporary->descriptor();
    // With sh -c, the word after the script becomes $0 and the next one $1, so the scripts write
    // to "$1".
    const std::string arguments[] = {"-c", script, "fake", "/dev/fd/3"};
    auto child = platform::ChildProcess::spawn("/bin/sh", arguments, options);
    EXPECT_TRUE(child);
    // The sink takes over both the child and the temporary file, so dropping the sink also decides
    // what happens to them.
    return FfmpegSink(std::move(*child), std::move(*temporary), output, spec);
}

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PngFrameSink, NamesFramesWithAtLeastFiveDigits) {
    // The number is padded to five digits but not cut: 99999 still fits, and 100000 takes six.
    EXPECT_EQ(png_frame_file_name(0), "frame-00000.png");
    EXPECT_EQ(png_frame_file_name(99999), "frame-99999.png");
    EXPECT_EQ(png_frame_file_name(100000), "frame-100000.png");
    for (const char* name : {"frame-00000.png", "frame-100000.png"}) EXPECT_TRUE(is_png_frame_file_name(name)) << name;
    for (const char* name : {"frame-3.png", "FRAME-00004.png", "frame-0000x.png", "frame-00000.PNG", "frame-.png"})
        EXPECT_FALSE(is_png_frame_file_name(name)) << name;
}

TEST(PngFrameSink, RefusesAFrameOfAnotherSizeAndReportsFailedWrites) {
    TemporaryFolder folder;
    const fs::path frames = folder / "frames";
    auto made = make_png_staging_directory(frames);
    ASSERT_TRUE(made);
    // Taken before `made` is moved into the sink, since the test goes on to look into the staging
    // directory.
    const fs::path staging = made->path;
    PngFrameSink sink(frames, std::move(*made), video_spec(1920, 1080, 30));
    FixedPoll go_on;
    EXPECT_EQ(text_of(sink.push(frame(1280, 720), go_on)), "a frame is (1280, 720), not the video's (1920, 1080)");
    // The size is checked before anything is written, so a refused frame leaves no file.
    EXPECT_EQ(entries_in(staging), 0u);

    // With the staging directory gone the write must fail. The message names the frame's final
    // path in `frames`, not the staging path.
    fs::remove(staging);
    const std::string failed = text_of(sink.push(frame(1920, 1080), go_on));
    EXPECT_TRUE(failed.starts_with("could not write PNG frame " + (frames / "frame-00000.png").string() + ": "))
        << failed;
    // The number was not used up: the next frame written is frame-00000.png.
    fs::create_directory(staging);
    EXPECT_EQ(text_of(sink.push(frame(1920, 1080), go_on)), "success");
    EXPECT_TRUE(fs::exists(staging / "frame-00000.png"));
    // Until finish, the frames exist only in staging and the target directory stays empty; finish
    // moves them over and removes staging.
    EXPECT_EQ(entries_in(frames), 0u);
    EXPECT_EQ(text_of(sink.finish(go_on)), "success");
    EXPECT_TRUE(fs::exists(frames / "frame-00000.png"));
    EXPECT_FALSE(fs::exists(staging));
}

TEST(FfmpegSink, AnEarlyExitFailsThePushAndEveryLaterOne) {
    TemporaryFolder folder;
    const fs::path output = folder / "clip.mp4";
    // Larger than the sink's 1 MiB pipe, so the first write meets the exit whatever the timing.
    const VideoSpec spec = video_spec(1024, 1024, 30);
    FixedPoll go_on;
    {
        // The spaces around the message show that ffmpeg's error text is trimmed before it is
        // reported.
        FfmpegSink sink = shell_sink("echo ' no such encoder ' >&2; exit 1", output, spec);
        EXPECT_EQ(text_of(sink.push(frame(1024, 1024), go_on)),
                  "ffmpeg failed to write " + output.string() + ": stopped taking frames (Broken pipe): no such encoder");
        // A later push does not repeat the first error but says that ffmpeg has stopped; finish
        // then gives the process's own message without the broken pipe.
        EXPECT_EQ(text_of(sink.push(frame(1024, 1024), go_on)),
                  "ffmpeg failed to write " + output.string() + ": ffmpeg has already stopped");
        EXPECT_EQ(text_of(sink.finish(go_on)), "ffmpeg failed to write " + output.string() + ": no such encoder");
    }
    EXPECT_EQ(entries_in(folder.path()), 0u);
}

TEST(FfmpegSink, OnlyAFinishedRunLeavesTheFile) {
    TemporaryFolder folder;
    const fs::path output = folder / "clip.mp4";
    const VideoSpec spec = video_spec(4, 2, 30);
    FixedPoll go_on;
    {
        // exec replaces the shell with cat, so the sink's child is the writer itself. It exits
        // when finish closes its input.
        FfmpegSink sink = shell_sink("exec cat > \"$1\"", output, spec);
        EXPECT_EQ(text_of(sink.push(frame(4, 2), go_on)), "success");
        EXPECT_EQ(text_of(sink.push(frame(4, 2), go_on)), "success");
        EXPECT_EQ(text_of(sink.finish(go_on)), "success");
    }
    // Two frames of 4 by 2 pixels at 3 bytes each, 48 bytes, show that both arrived whole.
    EXPECT_EQ(fs::file_size(output), 2u * 4 * 2 * 3);
    EXPECT_EQ(entries_in(folder.path()), 1u);

    // Dropped unfinished: the stand-in is ended and its file removed; the earlier output stays.
    {
        FfmpegSink sink = shell_sink("exec cat > \"$1\"", output, spec);
        EXPECT_EQ(text_of(sink.push(frame(4, 2), go_on)), "success");
        EXPECT_EQ(entries_in(folder.path()), 1u);  // the temporary file has no name
    }
    // Still the 48 bytes of the finished run; the dropped run had taken a single frame of 24.
    EXPECT_EQ(fs::file_size(output), 2u * 4 * 2 * 3);
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(FfmpegSink, AnErrorReportedWithStatusZeroKeepsTheOlderOutput) {
    TemporaryFolder folder;
    const fs::path output = folder / "clip.mp4";
    std::ofstream(output) << "older";
    FixedPoll go_on;
    {
        // What ffmpeg does when the disk fills while it writes the file's index.
        FfmpegSink sink = shell_sink("cat > \"$1\"; echo 'Error writing trailer: No space left on device' >&2",
                                     output, video_spec(4, 2, 30));
        EXPECT_EQ(text_of(sink.push(frame(4, 2), go_on)), "success");
        // The shell exits with the status of echo, which is zero, so the text on standard error is
        // the only sign of failure. It must be enough to keep the temporary file from replacing
        // the output.
        EXPECT_EQ(text_of(sink.finish(go_on)), "ffmpeg failed to write " + output.string() +
                                                   ": Error writing trailer: No space left on device");
    }
    EXPECT_EQ(entries_in(folder.path()), 1u);
    std::ifstream kept(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "older");
}

TEST(FfmpegSink, AStopWhileWaitingEndsThePushAndTheFinish) {
    TemporaryFolder folder;
    const fs::path output = folder / "clip.mp4";
    const VideoSpec spec = video_spec(1024, 1024, 30);
    FixedPoll stop;
    stop.stop = true;
    {
        // Takes nothing: the frame, larger than the pipe, waits until the poll says stop.
        FfmpegSink sink = shell_sink("exec sleep 600", output, spec);
        EXPECT_EQ(text_of(sink.push(frame(1024, 1024), stop)), "stopped");
        // The first poll ends the wait; the push does not ask again once told to stop.
        EXPECT_EQ(stop.asked, 1);
    }
    {
        // Reads its input, then takes its time: finish stops at the poll.
        FfmpegSink sink = shell_sink("cat > /dev/null; exec sleep 600", output, video_spec(4, 2, 30));
        // The push needs a poll that lets it go on; only finish is given the stopping one.
        FixedPoll go_on;
        EXPECT_EQ(text_of(sink.push(frame(4, 2), go_on)), "success");
        // The input has ended but the process sleeps on, so finish must poll while it waits for
        // the exit.
        EXPECT_EQ(text_of(sink.finish(stop)), "stopped");
    }
    // Neither stopped run leaves a file, not even a partial one.
    EXPECT_EQ(entries_in(folder.path()), 0u);
}

}  // namespace
}  // namespace vantu::parallax
