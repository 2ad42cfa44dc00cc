/*
 * Checks that input files open only when they are regular files, through a descriptor, a stdio
 * stream or ReadableFile. Other kinds are refused with an error that tells them apart, and a FIFO
 * must be refused without hanging. The fixture gives each test its own temporary folder.
 */
#include "platform/files/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files/readable_file.hpp"
#include "temporary_folder.hpp"

namespace vantu::platform {
namespace {

namespace fs = std::filesystem;

class InputFile : public ::testing::Test {
protected:
    // Declared before dir_, which is a reference into it; members are initialised in this order.
    test_support::TemporaryFolder folder_;
    const fs::path& dir_ = folder_.path();
};

TEST_F(InputFile, ARegularFileOpensForBlockingReads) {
    std::ofstream(dir_ / "data.bin", std::ios::binary) << "hello";
    const auto file = open_input_file(dir_ / "data.bin");
    ASSERT_TRUE(file);
    // Reads must block as usual, whatever flags were used while opening.
    EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    char bytes[8];
    EXPECT_EQ(::read(file->get(), bytes, sizeof bytes), 5);
    const auto stream = open_input_stream(dir_ / "data.bin");
    ASSERT_TRUE(stream);
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, *stream), 5u);
    // The caller owns the stream and has to close it.
    std::fclose(*stream);
}

TEST_F(InputFile, OnlyRegularFilesAreOpened) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer holds the FIFO open, so that an open that blocked would still return.
    const UniqueFd writer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer);
    EXPECT_EQ(open_input_file(fifo).error(), not_a_regular_file());
    EXPECT_EQ(open_input_file("/dev/zero").error(), not_a_regular_file());
    EXPECT_EQ(open_input_file("/dev/null").error().message(), "not a regular file");
    // Folders and missing files keep their standard error codes; the special error is for the
    // other kinds.
    EXPECT_EQ(open_input_file(dir_).error(), std::errc::is_a_directory);
    EXPECT_EQ(open_input_file(dir_ / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(ReadableFile::open(fifo).error(), not_a_regular_file());
    EXPECT_EQ(open_input_stream(fifo).error(), not_a_regular_file());
    // The error must not compare equal to this standard condition, so callers can tell the two
    // apart.
    EXPECT_NE(not_a_regular_file(), std::errc::operation_not_supported);
}

}  // namespace
}  // namespace vantu::platform
