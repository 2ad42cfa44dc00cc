/*
 * Starts real /bin/sh children and checks what the parent sees of them: exit status, piped output,
 * open descriptors, working folder, signals and lookup on PATH. Most tests go through shell(),
 * which pipes standard output, then output_of(), which reads that pipe to its end, and then
 * wait(), which reaps the child. Reading before waiting matters, because a child that fills its
 * pipe can't exit until somebody reads. Some tests change state of the whole process (PATH, the
 * current directory, the SIGPIPE action, a standard descriptor), and those that put it back do so
 * before the checks that could end the test early.
 */
#include "platform/child_process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process/executable_search.hpp"
#include "platform/child_process/pipe_reading.hpp"
#include "platform/files/descriptor_write.hpp"
#include "temporary_folder.hpp"

namespace vantu::platform {
namespace {

using namespace std::chrono_literals;

// Runs `script` with /bin/sh and returns the child with its standard output piped.
ChildProcess shell(const std::string& script, ChildProcessOptions options = {}) {
    // Overrides whatever the caller chose for standard output; the other options pass through as
    // given.
    options.standard_output = ChildStream::pipe;
    // The list holds what follows the program name, so "-c" is the first argument and not the name
    // itself.
    const std::string arguments[] = {"-c", script};
    auto child = ChildProcess::spawn("/bin/sh", arguments, options);
    EXPECT_TRUE(child.has_value()) << child.error().message();
    return std::move(*child);
}

// Takes the output pipe out of the child, so it is meant for one call per child. It returns once
// the pipe ends, which needs the write ends closed, and gives up waiting after ten seconds. The
// child is not reaped here.
std::string output_of(ChildProcess& child) {
    auto collector = PipeCollector::start(child.take_standard_output(), std::nullopt);
    EXPECT_TRUE(collector->wait_until_ended(10s));
    return collector->collected();
}

// Signal 0 checks the process id without sending anything. EPERM still counts as existing, and so
// does a zombie, so a false answer means the child was reaped as well as ended.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(ChildProcess, ExitCodesAndSignalsAreTold) {
    ChildProcess exits = shell("exit 3");
    auto status = exits.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitStatus::Kind::exited);
    EXPECT_EQ(status->value, 3);
    EXPECT_FALSE(status->success());

    // $$ is the shell's own process id, so the shell kills itself. The value then holds the signal
    // number, 9, and not an exit code.
    ChildProcess killed = shell("kill -9 $$");
    status = killed.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitStatus::Kind::signalled);
    EXPECT_EQ(status->value, SIGKILL);
    // A reaped child gives its status again.
    EXPECT_EQ(killed.wait()->value, SIGKILL);
}

TEST(ChildProcess, TheChildHoldsOnlyItsStandardStreams) {
    // A descriptor made by dup() survives exec, so the child would show it unless the spawn closes
    // it.
    const int inheritable = ::dup(STDERR_FILENO);  // no close-on-exec flag
    ASSERT_GE(inheritable, 3);
    // Both cd and echo are built into the shell, so /proc/self is the shell itself and the listing
    // shows its own descriptors.
    ChildProcess child = shell("cd /proc/self/fd && echo *");
    const std::string listed = output_of(child);
    ::close(inheritable);
    ASSERT_TRUE(child.wait());
    // The shell's own directory stream may show as one more entry; nothing of ours does.
    EXPECT_TRUE(listed == "0 1 2\n" || listed == "0 1 2 3\n") << listed;
    EXPECT_EQ(listed.find(std::to_string(inheritable) + " "), std::string::npos);
}

// A parent with one of its standard descriptors closed opens the child's file there.
class ClosedParentDescriptor : public testing::TestWithParam<int> {};

// Runs with descriptor 0, 1 or 2 closed, so the file meant for the child's descriptor 3 sits on a
// number that the child needs for a pipe. A spawn that put the pipes in place first would
// overwrite the file before copying it to 3.
TEST_P(ClosedParentDescriptor, EverySourceReachesItsTarget) {
    const int closed = GetParam();
    // Asking for 10 or above keeps the saved copy clear of the low numbers this test is about, and
    // close-on-exec keeps it out of the child.
    const int saved = ::fcntl(closed, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(closed);
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("vantu-child-fd-" + std::to_string(::getpid()) + "-" + std::to_string(closed));
    // open() returns the lowest free number. With 1 closed and 0 still open, for instance, the
    // file lands on 1.
    const int handed = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildProcessOptions options;
    options.standard_input = ChildStream::pipe;
    options.standard_output = ChildStream::pipe;
    options.standard_error = ChildStream::pipe;
    options.descriptor_3 = handed;
    // Uses all four descriptors: the file on 3, a line from standard input, and different text on
    // output and error, so that a mix-up shows in the results.
    const std::string arguments[] = {"-c", "printf three >&3; read line; printf \"out:$line\"; printf err >&2"};
    auto child = ChildProcess::spawn("/bin/sh", arguments, options);
    std::string output, error;
    // A plain if and not an ASSERT, because an early return here would leave the standard
    // descriptor closed for the rest of the run.
    if (child) {
        UniqueFd input = child->take_standard_input();
        (void)write_all_to_descriptor(input.get(), std::as_bytes(std::span(std::string_view("in\n"))));
        // Closes the write end, so the child sees end of file after its one line.
        input.reset();
        // Started before standard output is read, so both pipes are drained together and neither
        // can fill up and stall the child.
        auto errors = PipeCollector::start(child->take_standard_error(), std::nullopt);
        output = output_of(*child);
        EXPECT_TRUE(errors->wait_until_ended(10s));
        error = errors->collected();
        (void)child->wait();
    }
    ::close(handed);
    // Back in place before anything is reported on it.
    ::dup2(saved, closed);
    ::close(saved);
    // Confirms that the file really took the closed number; otherwise the clash under test did not
    // happen.
    ASSERT_EQ(handed, closed);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    std::ifstream written(file);
    const std::string in_file((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    EXPECT_EQ(in_file, "three");
    EXPECT_EQ(output, "out:in");
    EXPECT_EQ(error, "err");
}

INSTANTIATE_TEST_SUITE_P(ChildProcess, ClosedParentDescriptor, testing::Values(0, 1, 2));

TEST(ChildProcess, WorkingDirectoryAndSignalDefaults) {
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, so the child would inherit this unless the
    // spawn resets it.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    ChildProcessOptions options;
    options.working_directory = "/";
    options.standard_error = ChildStream::null_device;
    // The shell expands $$ to its own id, so grep reads the shell's signal mask and not its own.
    ChildProcess child = shell("pwd; grep SigIgn /proc/$$/status", options);
    const std::string answer = output_of(child);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(child.wait());
    ASSERT_TRUE(answer.starts_with("/\nSigIgn:\t")) << answer;
    // The mask is the hexadecimal number after the tab; stoull stops at the newline behind it.
    const unsigned long long ignored = std::stoull(answer.substr(answer.find('\t') + 1), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13, so the test looks at bit 12, 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ChildProcess, KillWaitAndDrop) {
    // Long enough to be running still after any hold-up of this process.
    ChildProcess sleeper = shell("exec sleep 600");
    // The outer result tells whether waiting worked; the empty optional inside means the child is
    // still running.
    auto early = sleeper.wait_for(50ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->has_value());
    // kill() returns an error, so false means that it went well.
    EXPECT_FALSE(sleeper.kill());
    auto status = sleeper.wait_for(10s);
    ASSERT_TRUE(status && status->has_value());
    EXPECT_EQ((*status)->kind, ExitStatus::Kind::signalled);
    // Killing a reaped child signals nothing.
    EXPECT_FALSE(sleeper.kill());

    pid_t dropped;
    {
        // Leaving the block without a wait must both end and reap the child: a running sleep or a
        // zombie would still answer to its id.
        ChildProcess unwaited = shell("exec sleep 600");
        dropped = unwaited.id();
    }
    EXPECT_FALSE(process_exists(dropped));
}

TEST(ChildProcess, AProgramThatCannotStart) {
    const std::string none[] = {""};
    // A program that can't be executed is reported by spawn itself, not later as an exit status of
    // the child.
    auto missing = ChildProcess::spawn("/nonexistent/program", none, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    ChildProcessOptions options;
    options.working_directory = "/nonexistent";
    EXPECT_FALSE(ChildProcess::spawn("/bin/true", {}, options));
}

// Sets PATH for its life.
struct SearchPath {
    std::string saved;
    explicit SearchPath(const std::string& search) {
        const char* current = std::getenv("PATH");
        // Copied into a string before setenv(), which may invalidate the pointer getenv() gave,
        // and checked for null because a string can't be built from one.
        saved = current ? current : "";
        ::setenv("PATH", search.c_str(), 1);
    }
    ~SearchPath() { ::setenv("PATH", saved.c_str(), 1); }
};

void write_script(const std::filesystem::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could not be executed (ETXTBSY).
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(ChildProcess, WritingToAnExitedChildFailsWithoutSigpipe) {
    // With the default action a SIGPIPE would end the whole test program, so merely getting past
    // the write is part of the check.
    ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    ChildProcessOptions options;
    options.standard_input = ChildStream::pipe;
    const std::string arguments[] = {"-c", "exit 0"};
    auto child = ChildProcess::spawn("/bin/sh", arguments, options);
    ASSERT_TRUE(child);
    UniqueFd input = child->take_standard_input();
    // Once the child is reaped, its read end of the pipe is closed and the write has no reader.
    ASSERT_TRUE(child->wait());
    const std::vector<std::byte> bytes(1 << 20);
    auto written = write_all_to_descriptor(input.get(), bytes);
    // Still here: no SIGPIPE ended the process, and none is left pending.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().value(), EPIPE);
    // A signal that was blocked during the write but not taken back would show up here.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, KillingAnExitedChildSignalsNothing) {
    ChildProcess child = shell("exit 0");
    // Exited but not reaped: the process id still names our child.
    const std::string state_file = "/proc/" + std::to_string(child.id()) + "/stat";
    // Polls for up to ten seconds, 1000 times 10 ms, until the state after the parenthesised
    // program name is Z, a zombie.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream stat(state_file);
        std::string line;
        std::getline(stat, line);
        if (line.find(") Z ") != std::string::npos) break;
        ::usleep(10000);
    }
    (void)child.kill();
    // The kill must leave the recorded result alone: still a normal exit with 0.
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitStatus::Kind::exited);
    EXPECT_EQ(status->value, 0);
}

TEST(ChildProcess, BareNamesAreLookedUpOnAbsolutePathEntriesOnly) {
    const test_support::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "bin");
    write_script(folder / "bin" / "greeter", "echo found");
    {
        SearchPath search((folder / "bin").string());
        ChildProcessOptions options;
        options.standard_output = ChildStream::pipe;
        auto child = ChildProcess::spawn("greeter", {}, options);
        ASSERT_TRUE(child) << child.error().message();
        EXPECT_EQ(output_of(*child), "found\n");
        ASSERT_TRUE(child->wait());
    }
    // A relative entry, and so the current directory, is never searched.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The script now lies in the current directory, so following "." or the empty last entry of
    // the search below would find it.
    std::filesystem::current_path(folder / "bin");
    SearchPath search(".:bin:");
    auto missing = ChildProcess::spawn("greeter", {}, {});
    // Restored before the checks, so that a failed one can't leave the process inside a folder
    // about to be removed.
    std::filesystem::current_path(previous);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(PipeCollector, ACutTailStartsAtACharacterBoundary) {
    // "x\xC3\xA9" (x, e-acute) ten times; the last four bytes begin inside a character.
    ChildProcess child = shell("i=0; while [ $i -lt 10 ]; do printf 'x\\303\\251'; i=$((i+1)); done");
    // The child writes 30 bytes and the last four are A9 78 C3 A9. The first is the second half of
    // a character, so it is dropped and three bytes remain.
    auto tail = PipeCollector::start(child.take_standard_output(), 4);
    ASSERT_TRUE(tail->wait_until_ended(10s));
    EXPECT_EQ(tail->collected(), "x\xC3\xA9");
    ASSERT_TRUE(child.wait());
}

TEST(PipeCollector, KeepsTheTailOfWhatThePipeCarried) {
    // 3000 numbers of four digits make 12000 bytes, far more than the ten that are kept.
    ChildProcess child = shell("i=0; while [ $i -lt 3000 ]; do printf %04d $i; i=$((i+1)); done");
    auto tail = PipeCollector::start(child.take_standard_output(), 10);
    ASSERT_TRUE(tail->wait_until_ended(10s));
    EXPECT_EQ(tail->collected(), "9729982999");  // the last 10 of ...299729982999
    ASSERT_TRUE(child.wait());
}

TEST(ExecutableSearch, AbsoluteEntriesAndExecutableFilesOnly) {
    const test_support::TemporaryFolder folder;
    const std::filesystem::path& root = folder.path();
    // A folder named like the tool: it has execute permission bits too, so checking those alone
    // would wrongly accept it.
    std::filesystem::create_directories(root / "a" / "tool");
    std::filesystem::create_directories(root / "b");
    std::filesystem::create_directories(root / "c");
    std::ofstream(root / "b" / "tool") << "not executable";
    std::ofstream(root / "c" / "tool") << "#!/bin/sh\n";
    std::filesystem::permissions(root / "c" / "tool", std::filesystem::perms::owner_all);
    const char* saved = std::getenv("PATH");
    const std::string saved_path = saved ? saved : "";
    // Two empty entries and a relative one come first, then a folder, a file without execute
    // permission, and last the one valid match in c.
    const std::string search = "::relative:" + (root / "a").string() + ":" + (root / "b").string() + ":" +
                               (root / "c").string();
    ::setenv("PATH", search.c_str(), 1);
    constexpr std::string_view names[] = {"tool"};
    EXPECT_EQ(find_executable_on_path(names), root / "c" / "tool");
    ::unsetenv("PATH");
    EXPECT_EQ(find_executable_on_path(names), std::nullopt);
    ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace vantu::platform
