/*
 * Writes a whole byte run to a descriptor, moving past what each write accepted, either to the end
 * or until a callback says stop. Both loops run under a guard that blocks SIGPIPE in the calling
 * thread, and a raised signal must be taken off before the guard restores the mask. After a stop
 * or an error part of the bytes may already be written, and the result does not say how many.
 */
#include "platform/files/descriptor_write.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace vantu::platform {
namespace {

// Blocks SIGPIPE in this thread while it lives. A SIGPIPE that a failed write raised is then
// pending on the thread; it is taken off unless one was pending already when the guard began
// (that one belongs to someone else and stays).
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }
    // Restores the whole earlier mask, so a thread that had SIGPIPE blocked before keeps it
    // blocked.
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void drop_raised_sigpipe() {
        if (was_pending_) return;
        const timespec no_wait{0, 0};
        // The zero timeout makes this return at once when nothing is pending; only an interruption
        // repeats it.
        while (sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t sigpipe_;
    sigset_t previous_;
    bool was_pending_ = false;
};

}  // namespace

std::expected<void, std::error_code> write_all_to_descriptor(int descriptor, std::span<const std::byte> bytes) {
    SigpipeGuard guard;
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            // Saved first because taking the signal off can overwrite errno.
            const int error = errno;
            if (error == EINTR) continue;
            if (error == EPIPE) guard.drop_raised_sigpipe();
            return std::unexpected(std::error_code(error, std::system_category()));
        }
        // A descriptor that accepts nothing would otherwise loop forever.
        if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// The descriptor should be non-blocking: on a blocking one a full pipe holds the thread inside
// write, where the callback is not asked.
std::expected<bool, std::error_code> write_all_unless_stopped(int descriptor, std::span<const std::byte> bytes,
                                                              FunctionRef<bool()> should_stop,
                                                              std::chrono::milliseconds interval) {
    SigpipeGuard guard;
    auto next_question = std::chrono::steady_clock::now() + interval;
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        const int error = errno;
        if (error == EPIPE) guard.drop_raised_sigpipe();
        if (error != EAGAIN && error != EINTR) return std::unexpected(std::error_code(error, std::system_category()));
        bool interrupted = error == EINTR;
        if (!interrupted) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_question -
                                                                                    std::chrono::steady_clock::now());
            pollfd watch{descriptor, POLLOUT, 0};
            // The deadline may have passed during earlier writes, and a negative timeout would
            // make poll wait without limit, hence the floor of 0.
            const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
            interrupted = ready < 0 && errno == EINTR;
            // Also taken when poll reports an error or hang-up; the next write then returns the
            // actual error code.
            if (ready > 0) continue;
        }
        // An interruption asks at once, so a stop requested by a signal handler need not wait for
        // the interval to run out.
        if (interrupted || std::chrono::steady_clock::now() >= next_question) {
            if (should_stop()) return false;
            // Counted from after the answer, so a slow callback still leaves a full interval
            // before the next question.
            next_question = std::chrono::steady_clock::now() + interval;
        }
    }
    return true;
}

}  // namespace vantu::platform
