#include "parallax/video/ffmpeg_sink.hpp"

#include <chrono>
#include <cstddef>
#include <span>

#include "base/result.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/child_process/pipe_capacity.hpp"
#include "platform/descriptor_write.hpp"

namespace vantu::parallax {
namespace {

constexpr std::size_t kept_error_bytes = 64 * 1024;
// What an unprivileged process may ask for by default: a frame then reaches ffmpeg in a few
// large reads rather than a hundred 64 KiB ones, each waking both processes.
constexpr std::size_t frame_pipe_bytes = 1024 * 1024;
// ffmpeg has exited when its error text is read; only a process it left behind could hold
// the pipe open longer, and that is not waited for.
constexpr std::chrono::seconds error_text_grace{5};

std::unexpected<VideoError> ffmpeg_failed(std::string text) {
    return std::unexpected(VideoError{VideoError::FfmpegFailed{std::move(text)}});
}

}  // namespace

FfmpegSink::FfmpegSink(platform::ChildProcess child, base::AtomicFile temporary, std::filesystem::path output,
                       VideoSpec spec)
    : child_(std::move(child)),
      input_(child_.take_standard_input()),
      errors_(platform::PipeCollector::start(child_.take_standard_error(), kept_error_bytes)),
      temporary_(std::move(temporary)),
      output_(std::move(output)),
      spec_(spec) {
    // A refused size keeps the default capacity, which works, only with more wake-ups.
    if (input_) (void)platform::set_pipe_capacity(input_.get(), frame_pipe_bytes);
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

std::expected<void, VideoError> FfmpegSink::push(const draw::RgbFrame& frame) {
    VANTU_TRY(check_frame_size(frame, spec_.width, spec_.height));
    if (!input_) return ffmpeg_failed("ffmpeg has already stopped");
    auto written = platform::write_all_to_descriptor(input_.get(), std::as_bytes(std::span(frame.pixels)));
    if (written) return {};
    input_.reset();
    (void)child_.wait();
    return ffmpeg_failed("stopped taking frames (" + written.error().message() + "): " + error_text());
}

std::expected<void, VideoError> FfmpegSink::finish() {
    input_.reset();
    auto status = child_.wait();
    if (!status)
        return std::unexpected(VideoError{VideoError::Io{"waiting for", "ffmpeg", status.error().message()}});
    std::string errors = error_text();
    if (!status->success()) return ffmpeg_failed(std::move(errors));
    if (auto committed = temporary_->commit(); !committed)
        return std::unexpected(VideoError{VideoError::Io{"renaming", output_, committed.error().message()}});
    finished_ = true;
    return {};
}

}  // namespace vantu::parallax
