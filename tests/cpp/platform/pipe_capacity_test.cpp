/*
 * Grows a pipe to 1 MiB and reads the size back from the kernel, then expects EBADF for a
 * descriptor that is no pipe.
 */
#include "platform/child_process/pipe_capacity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

TEST(PipeCapacity, GrowsAPipeAndRefusesWhatIsNotOne) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_FALSE(set_pipe_capacity(ends[1], 1024 * 1024));
    // At least, not exactly: the kernel may round up.
    EXPECT_GE(::fcntl(ends[1], F_GETPIPE_SZ), 1024 * 1024);
    ::close(ends[0]);
    ::close(ends[1]);
    const int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(set_pipe_capacity(file, 1024 * 1024).value(), EBADF);
    ::close(file);
}

}  // namespace
}  // namespace vantu::platform
