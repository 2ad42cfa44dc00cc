#include "parallax/video/ffmpeg_sink.hpp"

#include <fcntl.h>

#include <chrono>
#include <cstddef>
#include <span>

#include "base/result.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/child_process/pipe_capacity.hpp"
#include "platform/files/descriptor_write.hpp"

namespace vantu::parallax {
namespace {

constexpr std::size_t kept_error_bytes = 64 * 1024;
// What an unprivileged process may ask for by default: a frame then reaches ffmpeg in a few
// large reads rather than a hundred 64 KiB ones, each waking both processes.
constexpr std::size_t frame_pipe_bytes = 1024 * 1024;
// ffmpeg has exited when its error text is read; only a process it left behind could hold
// the pipe open longer, and that is not waited for.
constexpr std::chrono::seconds error_text_grace{5};
// How often a wait for ffmpeg asks whether to stop: a stop or Ctrl-C ends the write well
// within a second, without asking the caller's cancel too often.
constexpr std::chrono::milliseconds stop_question_interval{200};

}  // namespace

FfmpegSink::FfmpegSink(platform::ChildProcess child, base::AtomicFile temporary, std::filesystem::path output,
                       VideoSpec spec)
    : child_(std::move(child)),
      input_(child_.take_standard_input()),
      errors_(platform::PipeCollector::start(child_.take_standard_error(), kept_error_bytes)),
      temporary_(std::move(temporary)),
      output_(std::move(output)),
      spec_(spec) {
    if (!input_) return;
    // A refused size keeps the default capacity, which works, only with more wake-ups.
    (void)platform::set_pipe_capacity(input_.get(), frame_pipe_bytes);
    // Our end only: a write that would block waits in a poll that can be stopped.
    ::fcntl(input_.get(), F_SETFL, ::fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
}

FfmpegSink::~FfmpegSink() {
    if (finished_) return;
    input_.reset();
    (void)child_.kill();
    (void)child_.wait();
    temporary_.reset();  // removes the partial file
}

std::string FfmpegSink::error_text() {
    errors_->wait_until_ended(error_text_grace);
    const std::string collected = errors_->collected();
    if (!base::is_valid_utf8(collected)) return {};
    return std::string(base::trim_white_space(collected));
}

std::expected<SinkStep, VideoError> FfmpegSink::failed(std::string text, base::CancelPoll& cancel) {
    if (cancel.should_stop()) return SinkStep::stopped;
    return std::unexpected(VideoError{VideoError::FfmpegFailed{std::move(text), output_}});
}

std::expected<SinkStep, VideoError> FfmpegSink::push(const draw::RgbFrame& frame, base::CancelPoll& cancel) {
    VANTU_TRY(check_frame_size(frame, spec_.width, spec_.height));
    if (!input_) return failed("ffmpeg has already stopped", cancel);
    auto written = platform::write_all_unless_stopped(input_.get(), std::as_bytes(std::span(frame.pixels)),
                                                      [&] { return cancel.should_stop(); }, stop_question_interval);
    if (written) return *written ? SinkStep::done : SinkStep::stopped;
    input_.reset();
    (void)child_.wait();
    return failed("stopped taking frames (" + written.error().message() + "): " + error_text(), cancel);
}

std::expected<SinkStep, VideoError> FfmpegSink::finish(base::CancelPoll& cancel) {
    input_.reset();
    std::optional<platform::ExitStatus> status;
    while (!status) {
        auto waited = child_.wait_for(stop_question_interval);
        if (!waited)
            return std::unexpected(VideoError{VideoError::Io{"waiting for", "ffmpeg", waited.error().message()}});
        status = *waited;
        if (!status && cancel.should_stop()) return SinkStep::stopped;
    }
    std::string errors = error_text();
    // ffmpeg exits with status 0 even when it could not write its output's end (a full disk
    // while it writes the index of an MP4): what it reports at the error level counts too.
    if (!status->success() || !errors.empty()) return failed(std::move(errors), cancel);
    // The last word before the output changes.
    if (cancel.should_stop()) return SinkStep::stopped;
    if (auto committed = temporary_->commit(); !committed)
        return std::unexpected(VideoError{VideoError::Io{"renaming", output_, committed.error().message()}});
    finished_ = true;
    return SinkStep::done;
}

}  // namespace vantu::parallax
