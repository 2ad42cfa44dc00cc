/*
 * Passes decoded frames from a background thread to one caller through a single slot, guarded by
 * one mutex and one condition variable. The thread decodes without holding the lock, then sleeps
 * until the caller is inside take(), which moves the result out. The destructor raises a flag that
 * releases a thread sleeping at the hand-over.
 */
#include "stacking/masters/master_input_reader.hpp"

#include <stdexcept>
#include <utility>

#include "stacking/frames/stack_frame_opening.hpp"

namespace vantu::stacking {

std::unique_ptr<MasterInputReader> spawn_master_input_reader(std::vector<std::filesystem::path> paths) {
    std::unique_ptr<MasterInputReader> reader(new MasterInputReader());
    reader->thread_ = std::jthread([raw = reader.get(), paths = std::move(paths)]() mutable { raw->run(std::move(paths)); });
    return reader;
}

void MasterInputReader::run(std::vector<std::filesystem::path> paths) {
    try {
        for (const std::filesystem::path& path : paths) {
            std::unique_lock recycling(mutex_);
            // Frame 0's samples, if recycled before the second take(), are here by file 2 at the
            // latest; until then the exchange yields an empty buffer.
            base::Buffer<float> reused = std::exchange(recycled_, {});
            recycling.unlock();
            MasterReadResult result = open_stack_frame_owned(path, std::move(reused));
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return taker_gone_ || (taker_waiting_ && !handed_); });
            if (taker_gone_) return;
            handed_.emplace(std::move(result));
            changed_.notify_all();
        }
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

MasterReadResult MasterInputReader::take() {
    std::unique_lock lock(mutex_);
    taker_waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return handed_.has_value() || finished_; });
    taker_waiting_ = false;
    // A filled slot wins over `finished_` and `failure_`, so the last frame is still delivered
    // when the thread has ended before this wakes.
    if (!handed_) {
        if (failure_) std::rethrow_exception(failure_);
        throw std::logic_error("a master input is taken once per path");
    }
    MasterReadResult result = std::move(*handed_);
    handed_.reset();
    return result;
}

void MasterInputReader::recycle(base::Buffer<float> samples) {
    const std::lock_guard lock(mutex_);
    recycled_ = std::move(samples);
}

MasterInputReader::~MasterInputReader() {
    {
        const std::lock_guard lock(mutex_);
        taker_gone_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace vantu::stacking
