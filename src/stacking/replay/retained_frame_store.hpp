#pragma once

// The scratch directory that keeps admitted frames, registered onto the reference grid but
// not normalized, for reintegration: "frame-{i}.f32" per admitted frame i and, under a
// background-sample layout, "frame-{i}.samples". Each frame has its own lock over its
// retention state, because reintegration's readers write and read frames concurrently.
// Registrations running at once share only the staging counter, which numbers the files of
// frames not yet admitted ("staged-{k}.f32", "staged-{k}.samples").

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <sys/types.h>

#include "base/files/atomic_file.hpp"
#include "platform/files/unique_fd.hpp"
#include "stacking/normalization/background_sample_layout.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct StagedFrame;

// The byte codes of the in-memory table.
enum class RetentionState : std::uint8_t {
    kept = 0,               // "frame-{i}.f32" holds the frame
    kept_with_samples = 1,  // and "frame-{i}.samples" its background samples
    pending = 2,            // nothing stored yet
    unusable = 4,           // a write or a read back failed; never written again
};

constexpr bool holds_frame(RetentionState state) {
    return state == RetentionState::kept || state == RetentionState::kept_with_samples;
}

class RetainedFrameStore {
public:
    RetainedFrameStore(const RetainedFrameStore&) = delete;
    RetainedFrameStore& operator=(const RetainedFrameStore&) = delete;
    // In the process that made the store only (a forked child leaves its parent's files):
    // removes the files the store made and then its directory, never following a link;
    // anything else found there keeps the directory. Failures are ignored.
    ~RetainedFrameStore();

    const std::filesystem::path& directory() const { return directory_; }
    const BackgroundSampleLayout* sample_layout() const { return sample_layout_ ? &*sample_layout_ : nullptr; }
    std::size_t frame_count() const { return slots_.size(); }

    std::filesystem::path frame_path(std::size_t position) const;
    std::filesystem::path samples_path(std::size_t position) const;

    // A staging number no other caller gets.
    std::uint64_t take_staging_number() { return staging_counter_.fetch_add(1, std::memory_order_relaxed); }
    std::filesystem::path staged_path(std::uint64_t number, const char* extension) const;

    RetentionState state(std::size_t position) const;

    // Pending: writes the frame file (raw as given), unusable on failure; then, also when
    // kept, the samples file when samples are given. Other states are left alone. Failures
    // only change the state; partial files are removed.
    void retain_admitted_frame(std::size_t position, const StackImage& image,
                               const std::optional<std::vector<float>>& samples, bool raw);

    // For a frame prepared again from its source: written (not raw) only while it is still
    // pending, with its background samples gathered on the store's layout.
    void retain_pending_frame(std::size_t position, const StackImage& image);

    // Admission of the frame at the next ledger position: its staged files are renamed to
    // that position's names and its state appended (pending when nothing could be moved).
    // Not safe against concurrent readers of the table: admission holds the stack alone.
    RetentionState append_admitted_frame(std::optional<StagedFrame> staged);

    // Runs `body(state)` under the frame's lock; the body may change the state.
    template <typename Body>
    decltype(auto) with_frame_locked(std::size_t position, Body&& body) {
        Slot& slot = slots_.at(position);
        std::lock_guard lock(slot.lock);
        return body(slot.state);
    }

private:
    struct Slot {
        mutable std::mutex lock;
        RetentionState state = RetentionState::pending;
    };

    // The write rule under the frame's lock: the frame file while pending, then the samples.
    void write_frame_files(std::size_t position, RetentionState& state, const StackImage& image,
                           const std::vector<float>* samples, bool raw);

    RetainedFrameStore(std::filesystem::path directory, platform::UniqueFd held, std::size_t frame_count,
                       std::optional<BackgroundSampleLayout> sample_layout);
    friend std::expected<std::unique_ptr<RetainedFrameStore>, base::TempFileError> make_reintegration_scratch_dir(
        const std::optional<std::filesystem::path>&, std::size_t, std::optional<BackgroundSampleLayout>);

    std::filesystem::path directory_;
    platform::UniqueFd held_;  // the directory's ownership lock
    pid_t owner_;
    std::optional<BackgroundSampleLayout> sample_layout_;
    std::deque<Slot> slots_;  // a deque: appending never moves a lock
    std::atomic<std::uint64_t> staging_counter_ = 0;
};

// A new directory, mode 0700, with `frame_count` pending frames: ".vantu-reintegrate-{pid}-"
// and six random letters or digits inside `scratch_directory` (a relative one taken from the
// working directory), or "vantu-reintegrate-{pid}-…" in the system temporary directory
// ($TMPDIR, else /tmp). The parent must exist. A name in use is drawn again, up to 65,536
// times ("too many temporary files exist"). Directories of this name form left in the parent by
// a killed process are removed first.
std::expected<std::unique_ptr<RetainedFrameStore>, base::TempFileError> make_reintegration_scratch_dir(
    const std::optional<std::filesystem::path>& scratch_directory, std::size_t frame_count,
    std::optional<BackgroundSampleLayout> sample_layout);

}  // namespace vantu::stacking
