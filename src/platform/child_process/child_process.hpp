#pragma once

// Child processes started directly from an argument vector, never through a shell. The
// child's standard streams are each inherited, the null device or a pipe; every descriptor
// of ours is closed in it, so it holds only 0, 1 and 2 (and 3 when one is handed over). A
// child that was not waited for is killed and reaped when its ChildProcess is dropped, and
// the kernel kills it when the thread that started it ends, so none outlives its owner, even
// a killed one. Start children from a thread that lives as long as they are needed.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/files/unique_fd.hpp"

namespace vantu::platform {

enum class ChildStream { inherit, null_device, pipe };

struct ChildProcessOptions {
    ChildStream standard_input = ChildStream::inherit;
    ChildStream standard_output = ChildStream::inherit;
    ChildStream standard_error = ChildStream::inherit;
    // The child's working directory; the caller's when absent.
    std::optional<std::filesystem::path> working_directory;
    // A descriptor of ours that the child holds as its descriptor 3 (a file it writes through
    // /dev/fd/3, say); -1 for none.
    int descriptor_3 = -1;
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    enum class Kind { exited, signalled };
    Kind kind;
    int value;  // the exit code (0 to 255) or the signal number

    bool success() const { return kind == Kind::exited && value == 0; }
};

class ChildProcess {
public:
    // Starts `program` with `arguments` after it; the child's argv[0] is `program` as given. A
    // program with a slash is used as given; a bare name is looked up on the absolute PATH
    // entries only (ENOENT when none holds it), never in the current directory. The
    // environment is inherited; the child's signal mask is empty and SIGPIPE is back at its
    // default action.
    static std::expected<ChildProcess, std::error_code> spawn(const std::filesystem::path& program,
                                                               std::span<const std::string> arguments,
                                                               const ChildProcessOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t id() const { return pid_; }

    // Our ends of the piped streams; empty for a stream that is not a pipe or was taken.
    UniqueFd take_standard_input() { return std::move(standard_input_); }
    UniqueFd take_standard_output() { return std::move(standard_output_); }
    UniqueFd take_standard_error() { return std::move(standard_error_); }

    // SIGKILL through the process's own handle, so no signal can reach a reused process id;
    // nothing once the child has been reaped.
    std::error_code kill();

    // Waits until the child exits and reaps it; a reaped child gives its status again.
    std::expected<ExitStatus, std::error_code> wait();
    // The same for at most `timeout`; none while the child still runs.
    std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds timeout);

private:
    ChildProcess(pid_t pid, UniqueFd handle) : pid_(pid), handle_(std::move(handle)) {}
    std::expected<std::optional<ExitStatus>, std::error_code> reap(bool block);

    pid_t pid_ = -1;
    UniqueFd handle_;  // the pidfd; empty where the kernel has none
    std::optional<ExitStatus> status_;
    UniqueFd standard_input_;
    UniqueFd standard_output_;
    UniqueFd standard_error_;
};

}  // namespace vantu::platform
