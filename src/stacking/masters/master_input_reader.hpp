#pragma once

// The reader thread of one pass over a master build's inputs: it opens the files in order and
// hands each result over a channel of capacity zero, so at most one decoded frame waits while
// the taker prepares the one before it. The taker hands each frame's samples back once done
// with them, and the next file is decoded into that memory rather than into fresh pages.

#include <condition_variable>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "stacking/frames/source_frame.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

using MasterReadResult = std::expected<SourceFrame, StackError>;

class MasterInputReader {
public:
    // The next file's read result, in path order; called at most once per path.
    MasterReadResult take();

    // Samples the taker no longer needs, for the next file to be decoded into.
    void recycle(base::Buffer<float> samples);

    // Dropping the reader stops the thread at its next hand-over and joins it.
    ~MasterInputReader();
    MasterInputReader(const MasterInputReader&) = delete;
    MasterInputReader& operator=(const MasterInputReader&) = delete;

private:
    friend std::unique_ptr<MasterInputReader> spawn_master_input_reader(std::vector<std::filesystem::path> paths);
    MasterInputReader() = default;
    void run(std::vector<std::filesystem::path> paths);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool taker_waiting_ = false;
    bool taker_gone_ = false;
    bool finished_ = false;
    std::optional<MasterReadResult> handed_;
    base::Buffer<float> recycled_;
    std::exception_ptr failure_;  // an internal failure of the thread, raised by take()
    std::jthread thread_;         // last: joined before the state above goes
};

std::unique_ptr<MasterInputReader> spawn_master_input_reader(std::vector<std::filesystem::path> paths);

}  // namespace vantu::stacking
