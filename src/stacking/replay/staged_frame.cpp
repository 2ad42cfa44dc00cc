/*
 * Writes a registered frame to disk ahead of its admission and ties the files to an owner that
 * deletes them unless they are kept. Each staging takes a fresh number from the store, so
 * concurrent registrations never share a file name.
 */
#include "stacking/replay/staged_frame.hpp"

#include <cstdint>
#include <system_error>

#include "stacking/replay/frame_scratch_file.hpp"

namespace vantu::stacking {
namespace {

// The error_code overloads do not report failures by throwing, which matters because a destructor
// and a noexcept assignment call this.
void remove_staged_files(const std::optional<StagedFrame>& staged) {
    if (!staged) return;
    std::error_code ignored;
    std::filesystem::remove(staged->image_path, ignored);
    if (staged->samples_path) std::filesystem::remove(*staged->samples_path, ignored);
}

}  // namespace

std::optional<StagedFrame> stage_registered_frame(RetainedFrameStore& store, const StackImage& image,
                                                  const std::optional<std::vector<float>>& samples, bool raw) {
    const std::uint64_t number = store.take_staging_number();
    StagedFrame staged{store.staged_path(number, "f32"), std::nullopt};
    const std::uint64_t image_header[] = {image.width(), image.height(), image.channels()};
    if (!write_frame_scratch_file(staged.image_path, image_header, image.samples(), raw)) return std::nullopt;
    if (samples) {
        const std::filesystem::path samples_path = store.staged_path(number, "samples");
        const std::uint64_t samples_header[] = {samples->size()};
        // The path is recorded only after a complete write, so a set samples_path means the file
        // was written.
        if (write_frame_scratch_file(samples_path, samples_header, *samples, false)) staged.samples_path = samples_path;
    }
    return staged;
}

// The exchange empties the source; a plain move of the optional would leave it engaged, and its
// destructor would still try to remove files.
StagedFrameFiles& StagedFrameFiles::operator=(StagedFrameFiles&& other) noexcept {
    if (this != &other) {
        remove_staged_files(staged_);
        staged_ = std::exchange(other.staged_, std::nullopt);
    }
    return *this;
}

StagedFrameFiles::~StagedFrameFiles() { remove_staged_files(staged_); }

}  // namespace vantu::stacking
