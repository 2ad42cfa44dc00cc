/*
 * Reads pipes either to the end in the caller's thread or on a detached thread that fills a shared
 * collector. Both paths use one read that hides interruptions and take a count of zero as the end.
 * One mutex guards the collector's text and its end flag, so the text can be copied while the
 * reader still appends.
 */
#include "platform/child_process/pipe_reading.hpp"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vantu::platform {

std::expected<std::size_t, std::error_code> read_some(int descriptor, std::span<char> buffer) {
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::expected<std::string, std::error_code> read_to_end(int descriptor) {
    std::string text;
    char chunk[16384];
    for (;;) {
        auto count = read_some(descriptor, chunk);
        // An error discards the text read so far.
        if (!count) return std::unexpected(count.error());
        if (*count == 0) return text;
        text.append(chunk, *count);
    }
}

std::shared_ptr<PipeCollector> PipeCollector::start(UniqueFd pipe, std::optional<std::size_t> kept_bytes) {
    auto collector = std::make_shared<PipeCollector>(kept_bytes);
    // The thread holds its own reference, so the collector stays alive after the caller drops it.
    std::thread([collector, pipe = std::move(pipe)] {
        char chunk[4096];
        try {
            for (;;) {
                auto count = read_some(pipe.get(), chunk);
                if (!count || *count == 0) break;
                collector->append(std::span<const char>(chunk, *count));
            }
        } catch (...) {
            // Out of memory: what was kept so far stands; nothing may escape a detached thread.
        }
        // Reached after a read error or an exception too, so a waiter is woken in those cases as
        // well.
        collector->end();
    }).detach();
    return collector;
}

void PipeCollector::append(std::span<const char> bytes) {
    const std::lock_guard lock(mutex_);
    bytes_.append(bytes.data(), bytes.size());
    if (!kept_bytes_ || bytes_.size() <= *kept_bytes_) return;
    std::size_t cut = bytes_.size() - *kept_bytes_;
    const auto is_continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes_[at]) & 0xC0) == 0x80;
    };
    // With 4 bytes kept, "a€bc" (6 bytes) gives a cut of 2, inside the three-byte sign; two steps
    // move it to 4 and leave "bc". The limit of three stops a long run of such bytes from being
    // dropped whole.
    for (int dropped = 0; dropped < 3 && cut < bytes_.size() && is_continuation(cut); ++dropped) ++cut;
    bytes_.erase(0, cut);
}

void PipeCollector::end() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_signal_.notify_all();
}

bool PipeCollector::wait_until_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_signal_.wait_for(lock, timeout, [&] { return ended_; });
}

std::string PipeCollector::collected() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace vantu::platform
