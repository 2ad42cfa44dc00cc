#include "platform/child_process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process/executable_search.hpp"

extern char** environ;

namespace vantu::platform {
namespace {

std::error_code errno_code(int value) { return {value, std::generic_category()}; }

// Our end and the child's end of one standard stream.
struct StreamEnds {
    UniqueFd ours;
    UniqueFd childs;  // empty: the child inherits ours
};

// The child's end of standard stream `target`; a pipe's ends and the null device are
// close-on-exec here, so only the copy the child makes at `target` survives into it.
std::expected<StreamEnds, std::error_code> set_up_stream(ChildStream kind, int target) {
    StreamEnds ends;
    if (kind == ChildStream::null_device) {
        const int device = ::open("/dev/null", (target == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (device < 0) return std::unexpected(errno_code(errno));
        ends.childs = UniqueFd(device);
    } else if (kind == ChildStream::pipe) {
        int descriptors[2];
        if (::pipe2(descriptors, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
        UniqueFd read_end(descriptors[0]);
        UniqueFd write_end(descriptors[1]);
        ends.ours = target == STDIN_FILENO ? std::move(write_end) : std::move(read_end);
        ends.childs = target == STDIN_FILENO ? std::move(read_end) : std::move(write_end);
    }
    return ends;
}

constexpr int placed_count = 4;  // descriptors 0 to 3

// What the child does between vfork and exec, prepared by the parent: the child shares the
// parent's memory and may make system calls only.
struct ChildSetUp {
    int descriptors[placed_count];  // copied to 0, 1, 2 and 3; -1 leaves that one as it is
    const char* working_directory;
    const char* file;
    char* const* argv;
    pid_t parent;
    volatile int error;  // the child's errno when it could not start the program
};

// Makes each source the child's descriptor at its index, open across the exec. Every source is
// first copied above the targets, so that placing one never overwrites a source still to be
// placed (a parent with fd 0, 1 or 2 closed opens its pipes and files there).
bool place_descriptors(const int (&given)[placed_count]) {
    int sources[placed_count];
    std::copy(std::begin(given), std::end(given), sources);
    for (int& source : sources) {
        if (source < 0 || source >= placed_count) continue;
        source = ::fcntl(source, F_DUPFD_CLOEXEC, placed_count);
        if (source < 0) return false;
    }
    for (int target = 0; target < placed_count; ++target) {
        if (sources[target] >= 0 && ::dup2(sources[target], target) != target) return false;
    }
    return true;
}

[[noreturn]] void run_child(ChildSetUp& setup) {
    // The parent's handlers must not run in the child (it blocked every signal before vfork);
    // the exec would reset them anyway. Python ignores SIGPIPE: the child starts from the default.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        if (signal == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            ::sigaction(signal, &reset, nullptr);
        }
    }
    // The child dies with the thread that started it, so a killed parent leaves no child
    // working on (writing into a temporary file, say); if the parent is gone already, stop.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent) {
        setup.error = ESRCH;
        ::_exit(127);
    }
    const int first_closed = setup.descriptors[3] >= 0 ? placed_count : STDERR_FILENO + 1;
    if (!place_descriptors(setup.descriptors)) {
        setup.error = errno;
        ::_exit(127);
    }
    // Descriptors other code left inheritable must not reach the child either.
    ::syscall(SYS_close_range, first_closed, ~0u, 0);
    if (setup.working_directory != nullptr && ::chdir(setup.working_directory) != 0) {
        setup.error = errno;
        ::_exit(127);
    }
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    ::execve(setup.file, setup.argv, environ);
    setup.error = errno;
    ::_exit(127);
}

// Starts the child with every signal blocked, so no handler of ours runs in it before it
// has reset them; the parent waits inside vfork until the exec or the child's exit.
pid_t start_child(ChildSetUp& setup) {
    sigset_t every_signal, previous;
    sigfillset(&every_signal);
    ::pthread_sigmask(SIG_SETMASK, &every_signal, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(setup);
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return pid;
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
    auto input = set_up_stream(options.standard_input, STDIN_FILENO);
    if (!input) return std::unexpected(input.error());
    auto output = set_up_stream(options.standard_output, STDOUT_FILENO);
    if (!output) return std::unexpected(output.error());
    auto error = set_up_stream(options.standard_error, STDERR_FILENO);
    if (!error) return std::unexpected(error.error());

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    ChildSetUp setup{{input->childs.get(), output->childs.get(), error->childs.get(), options.descriptor_3},
                     options.working_directory ? options.working_directory->c_str() : nullptr,
                     file->c_str(),
                     argv.data(),
                     ::getpid(),
                     0};
    const pid_t pid = start_child(setup);
    if (pid < 0) return std::unexpected(errno_code(errno));
    if (setup.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(errno_code(setup.error));
    }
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
