#pragma once

// A fresh directory per test, removed afterwards, and the helpers the file-writing tests share.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

namespace vantu::stacking {

class ScratchTestDirectory : public ::testing::Test {
protected:
    test_support::TemporaryFolder temporary_;
    const std::filesystem::path& directory_ = temporary_.path();
};

inline std::vector<char> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `body` with files limited to `bytes`, so writes fail part-way (EFBIG once SIGXFSZ is
// ignored).
template <class Body>
void with_file_size_limit(rlim_t bytes, Body&& body) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
}

}  // namespace vantu::stacking
