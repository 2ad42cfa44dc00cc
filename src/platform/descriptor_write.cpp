#include "platform/descriptor_write.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void drop_raised_sigpipe() {
        if (was_pending_) return;
        const timespec no_wait{0, 0};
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

}  // namespace vantu::platform
