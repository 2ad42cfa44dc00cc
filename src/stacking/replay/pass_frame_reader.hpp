#pragma once

// The frames of the three integration passes of a reintegration, each read again for every
// pass, with up to `read_ahead` reads started ahead in plan order: pool jobs in the caller's
// pool scope (after a warm-up read of the frame's files) when it runs pool work, else threads
// of the caller's thread scope.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/progress.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_scope.hpp"
#include "stacking/batch/batch_chunks.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

struct PassPlanEntry {
    std::uint8_t pass = 0;  // 0 peer moments, 1 screening, 2 final
    std::uint64_t frame = 0;
    bool operator==(const PassPlanEntry&) const = default;
};

// 3 × frame_count entries, pass-major, frames in ledger order within a pass.
std::vector<PassPlanEntry> build_pass_plan(std::size_t frame_count);

using PassFrame = std::expected<StackImage, StackError>;

// What the reader asks of the reintegration about one admitted frame.
class PassFrames {
public:
    // On a pool worker, before the frame's task starts: loads its calibration set on this
    // thread so the task finds it ready; the result is dropped.
    virtual void warm_calibration(std::size_t frame) = 0;
    // The files the read of this entry opens (none for pixels the caller supplied).
    virtual std::vector<std::filesystem::path> source_files(const PassPlanEntry& entry) = 0;
    // The work of one read: the frame registered and normalized.
    virtual std::move_only_function<PassFrame()> frame_task(const PassPlanEntry& entry) = 0;

protected:
    ~PassFrames() = default;
};

class PassFrameReader final : public BatchFrameReader {
public:
    // `pool` is the caller's pool scope when it runs pool work; `threads` must outlive the
    // reader. Borrows `frames`.
    PassFrameReader(std::vector<PassPlanEntry> plan, std::size_t read_ahead, std::size_t frame_count,
                    PassFrames& frames, platform::PoolScope* pool, platform::ThreadScope& threads,
                    base::CancelPoll* cancel);
    PassFrameReader(const PassFrameReader&) = delete;
    PassFrameReader& operator=(const PassFrameReader&) = delete;
    // Started reads nobody asked for are dropped.
    ~PassFrameReader();

    // The frame of one entry, asked for in plan order; an entry asked out of order is read
    // on this thread. Width and height non-zero, 1 or 3 channels and, when given, `expected`'s
    // shape, else "batch frames must share a valid registered image shape".
    PassFrame read(const PassPlanEntry& entry, const std::optional<BatchShape>& expected);

    std::expected<base::Buffer<float>, StackError> read_frame(std::size_t pass, std::size_t frame,
                                                             const BatchShape& shape) override;

private:
    struct StartedRead {
        PassPlanEntry entry;
        StackTask<PassFrame> task;
    };

    void top_up();

    std::vector<PassPlanEntry> plan_;
    std::size_t next_ = 0;
    std::size_t read_ahead_;
    std::size_t frame_count_;
    PassFrames& frames_;
    platform::PoolScope* pool_;
    platform::ThreadScope& threads_;
    base::CancelPoll* cancel_;
    std::deque<StartedRead> started_;
};

}  // namespace vantu::stacking
