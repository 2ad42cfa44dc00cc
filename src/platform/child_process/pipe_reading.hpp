#pragma once

// Reading a pipe: one read that retries when interrupted, and a reader on a thread of its own
// that collects what the pipe carries until its end.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/files/unique_fd.hpp"

namespace vantu::platform {

// One read(2) into `buffer`, repeated while interrupted; 0 at the end of the stream.
std::expected<std::size_t, std::error_code> read_some(int descriptor, std::span<char> buffer);

// Everything up to the end of the stream.
std::expected<std::string, std::error_code> read_to_end(int descriptor);

// Collects one pipe on a detached thread that owns the descriptor, so the owner may stop
// waiting for it at any time (a grandchild can hold a pipe open long after the child ended).
// It ends at the end of the pipe or at a read error.
class PipeCollector {
public:
    // Keeps the last `kept_bytes` bytes, or everything when none; a cut tail starts at a UTF-8
    // character boundary (up to three continuation bytes more are dropped). Throws
    // std::system_error when the thread cannot be started.
    static std::shared_ptr<PipeCollector> start(UniqueFd pipe, std::optional<std::size_t> kept_bytes);

    // True once the reader has ended, waiting at most `timeout` for that.
    bool wait_until_ended(std::chrono::milliseconds timeout);
    // What was collected so far, oldest byte first.
    std::string collected() const;

    explicit PipeCollector(std::optional<std::size_t> kept_bytes) : kept_bytes_(kept_bytes) {}

private:
    void append(std::span<const char> bytes);
    void end();

    const std::optional<std::size_t> kept_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable ended_signal_;
    std::string bytes_;
    bool ended_ = false;
};

}  // namespace vantu::platform
