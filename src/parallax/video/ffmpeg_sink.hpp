#pragma once

// Frames streamed as raw RGB into a running ffmpeg that encodes them into a temporary file
// of ours; the file is moved over the output only once ffmpeg has taken every frame, exited
// with status 0 and reported no error. Dropping the sink before that kills ffmpeg and removes
// the temporary file, so a file that stood at the output stays as it was.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/files/atomic_file.hpp"
#include "parallax/video/frame_sink.hpp"
#include "parallax/video/video_spec.hpp"
#include "platform/child_process/child_process.hpp"
#include "platform/child_process/pipe_reading.hpp"

namespace vantu::parallax {

class FfmpegSink final : public FrameSink {
public:
    // Takes over a started ffmpeg whose standard input and standard error are pipes and which
    // writes into `temporary`. Its standard error is drained from now on, so a chatty ffmpeg
    // never blocks on it while frames are written.
    FfmpegSink(platform::ChildProcess child, base::AtomicFile temporary, std::filesystem::path output, VideoSpec spec);
    ~FfmpegSink() override;
    FfmpegSink(const FfmpegSink&) = delete;
    FfmpegSink& operator=(const FfmpegSink&) = delete;

    // Waits until ffmpeg has taken every byte, asking `cancel` while it waits. An ffmpeg that
    // stopped reading fails the push with its own error lines, after it has exited; every
    // later push says it has stopped.
    std::expected<SinkStep, VideoError> push(const draw::RgbFrame& frame, base::CancelPoll& cancel) override;
    // Ends ffmpeg's input and waits for it, asking `cancel` while it waits; on status 0 with
    // nothing on its standard error, asks once more and moves the file over the output.
    std::expected<SinkStep, VideoError> finish(base::CancelPoll& cancel) override;
    bool encodes_alongside() const override { return true; }

private:
    // The last of what ffmpeg wrote on its standard error, trimmed; empty unless valid UTF-8.
    std::string error_text();
    // FfmpegFailed naming the output. A Ctrl-C that reached ffmpeg too ended it: when the poll
    // after its failure stops the run, that stop is the outcome instead.
    std::expected<SinkStep, VideoError> failed(std::string text, base::CancelPoll& cancel);

    platform::ChildProcess child_;
    platform::UniqueFd input_;
    std::shared_ptr<platform::PipeCollector> errors_;
    std::optional<base::AtomicFile> temporary_;
    std::filesystem::path output_;
    VideoSpec spec_;
    bool finished_ = false;
};

}  // namespace vantu::parallax
