#include "platform/child_process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process/executable_search.hpp"

extern char** environ;

namespace vantu::platform {
namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

// The pieces of posix_spawn's set-up, released on every path.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Our end and the child's end of one standard stream's pipe.
struct StreamEnds {
    UniqueFd ours;
    UniqueFd childs;
};

// Sets up the child's descriptor `target`; a pipe's ends are close-on-exec, so only the copy
// made at `target` survives into the child.
std::expected<StreamEnds, std::error_code> set_up_stream(SpawnActions& spawn, ChildStream kind, int target) {
    StreamEnds ends;
    int status = 0;
    if (kind == ChildStream::null_device) {
        status = posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null",
                                                  target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    } else if (kind == ChildStream::pipe) {
        int descriptors[2];
        if (::pipe2(descriptors, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
        UniqueFd read_end(descriptors[0]);
        UniqueFd write_end(descriptors[1]);
        ends.ours = target == STDIN_FILENO ? std::move(write_end) : std::move(read_end);
        ends.childs = target == STDIN_FILENO ? std::move(read_end) : std::move(write_end);
        status = posix_spawn_file_actions_adddup2(&spawn.actions, ends.childs.get(), target);
    }
    if (status != 0) return std::unexpected(errno_code(status));
    return ends;
}

UniqueFd open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
    const long handle = ::syscall(SYS_pidfd_open, pid, 0);
    if (handle >= 0) return UniqueFd(static_cast<int>(handle));
#endif
    return UniqueFd();
}

// The file to execute: a program with a slash as given, a bare name from PATH.
std::expected<std::filesystem::path, std::error_code> program_file(const std::filesystem::path& program) {
    if (program.native().find('/') != std::string::npos) return program;
    if (program.empty()) return std::unexpected(errno_code(ENOENT));
    const std::string_view names[] = {program.native()};
    std::optional<std::filesystem::path> found = find_executable_on_path(names);
    if (!found) return std::unexpected(errno_code(ENOENT));
    return std::move(*found);
}

ExitStatus decode_status(int status) {
    if (WIFSIGNALED(status)) return {ExitStatus::Kind::signalled, WTERMSIG(status)};
    return {ExitStatus::Kind::exited, WEXITSTATUS(status)};
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::filesystem::path& program,
                                                                  std::span<const std::string> arguments,
                                                                  const ChildProcessOptions& options) {
    auto file = program_file(program);
    if (!file) return std::unexpected(file.error());
    SpawnActions spawn;
    auto input = set_up_stream(spawn, options.standard_input, STDIN_FILENO);
    if (!input) return std::unexpected(input.error());
    auto output = set_up_stream(spawn, options.standard_output, STDOUT_FILENO);
    if (!output) return std::unexpected(output.error());
    auto error = set_up_stream(spawn, options.standard_error, STDERR_FILENO);
    if (!error) return std::unexpected(error.error());
    // Descriptors other code left inheritable must not reach the child either.
    if (int status = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1); status != 0)
        return std::unexpected(errno_code(status));
    if (options.working_directory) {
        const int status = posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_directory->c_str());
        if (status != 0) return std::unexpected(errno_code(status));
    }
    // Python ignores SIGPIPE and threads may block signals; the child starts from the defaults.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&spawn.attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&spawn.attributes, &default_signals);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (int status = posix_spawn(&pid, file->c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
        status != 0)
        return std::unexpected(errno_code(status));
    ChildProcess child(pid, open_process_handle(pid));
    child.standard_input_ = std::move(input->ours);
    child.standard_output_ = std::move(output->ours);
    child.standard_error_ = std::move(error->ours);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::move(other.handle_)),
      status_(other.status_),
      standard_input_(std::move(other.standard_input_)),
      standard_output_(std::move(other.standard_output_)),
      standard_error_(std::move(other.standard_error_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ < 0 || status_) return;
    (void)kill();
    (void)wait();
}

std::error_code ChildProcess::kill() {
    if (pid_ < 0 || status_) return {};
#ifdef SYS_pidfd_send_signal
    if (handle_) {
        if (::syscall(SYS_pidfd_send_signal, handle_.get(), SIGKILL, nullptr, 0) == 0) return {};
        return errno_code(errno);
    }
#endif
    // Without a handle: the child is not reaped yet, so its id cannot have been reused.
    if (::kill(pid_, SIGKILL) == 0) return {};
    return errno_code(errno);
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::reap(bool block) {
    if (status_) return status_;
    int status = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (reaped == pid_) break;
        if (reaped == 0) return std::optional<ExitStatus>();
        if (errno != EINTR) return std::unexpected(errno_code(errno));
    }
    status_ = decode_status(status);
    handle_.reset();
    return status_;
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
    auto status = reap(true);
    if (!status) return std::unexpected(status.error());
    return **status;
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (handle_) {
        // The handle becomes readable when the child exits; an interrupted poll just returns early.
        pollfd watch{handle_.get(), POLLIN, 0};
        (void)::poll(&watch, 1, static_cast<int>(timeout.count()));
        return reap(false);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto status = reap(false);
        if (!status || *status || std::chrono::steady_clock::now() >= deadline) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vantu::platform
