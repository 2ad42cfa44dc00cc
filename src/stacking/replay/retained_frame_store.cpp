#include "stacking/replay/retained_frame_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/path_display.hpp"
#include "platform/random_name.hpp"
#include "platform/temp_folder.hpp"
#include "stacking/replay/frame_scratch_file.hpp"
#include "stacking/replay/scratch_ownership.hpp"
#include "stacking/replay/staged_frame.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t name_attempts = 65'536;

std::filesystem::path numbered_path(const std::filesystem::path& directory, const char* stem, std::uint64_t number,
                                    const char* extension) {
    return directory / (std::string(stem) + std::to_string(number) + "." + extension);
}

// unlink removes a link itself, never what it names.
void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

// Never replaces a file at `to`: each store name is written at most once.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

RetainedFrameStore::RetainedFrameStore(std::filesystem::path directory, platform::UniqueFd held,
                                       std::size_t frame_count, std::optional<BackgroundSampleLayout> sample_layout)
    : directory_(std::move(directory)),
      held_(std::move(held)),
      owner_(::getpid()),
      sample_layout_(std::move(sample_layout)),
      slots_(frame_count) {}

RetainedFrameStore::~RetainedFrameStore() {
    if (::getpid() != owner_) return;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        remove_file(frame_path(i));
        remove_file(samples_path(i));
    }
    const std::uint64_t staged = staging_counter_.load(std::memory_order_relaxed);
    for (std::uint64_t k = 0; k < staged; ++k) {
        remove_file(staged_path(k, "f32"));
        remove_file(staged_path(k, "samples"));
    }
    ::rmdir(directory_.c_str());  // fails on a link and on a directory holding what we did not make
}

std::filesystem::path RetainedFrameStore::frame_path(std::size_t position) const {
    return numbered_path(directory_, "frame-", position, "f32");
}

std::filesystem::path RetainedFrameStore::samples_path(std::size_t position) const {
    return numbered_path(directory_, "frame-", position, "samples");
}

std::filesystem::path RetainedFrameStore::staged_path(std::uint64_t number, const char* extension) const {
    return numbered_path(directory_, "staged-", number, extension);
}

RetentionState RetainedFrameStore::state(std::size_t position) const {
    const Slot& slot = slots_.at(position);
    std::lock_guard lock(slot.lock);
    return slot.state;
}

void RetainedFrameStore::write_frame_files(std::size_t position, RetentionState& state, const StackImage& image,
                                           const std::vector<float>* samples, bool raw) {
    if (state == RetentionState::pending) {
        const std::uint64_t header[] = {image.width(), image.height(), image.channels()};
        if (!write_frame_scratch_file(frame_path(position), header, image.samples(), raw)) {
            state = RetentionState::unusable;
            return;
        }
        state = RetentionState::kept;
    }
    if (state != RetentionState::kept || samples == nullptr) return;
    const std::uint64_t header[] = {samples->size()};
    if (write_frame_scratch_file(samples_path(position), header, *samples, false))
        state = RetentionState::kept_with_samples;
}

void RetainedFrameStore::retain_admitted_frame(std::size_t position, const StackImage& image,
                                               const std::optional<std::vector<float>>& samples, bool raw) {
    with_frame_locked(position, [&](RetentionState& state) {
        write_frame_files(position, state, image, samples ? &*samples : nullptr, raw);
    });
}

void RetainedFrameStore::retain_pending_frame(std::size_t position, const StackImage& image) {
    with_frame_locked(position, [&](RetentionState& state) {
        if (state != RetentionState::pending) return;
        std::optional<std::vector<float>> samples;
        if (sample_layout_) {
            if (auto gathered = gather_tile_background_samples(*sample_layout_, image)) samples = std::move(*gathered);
        }
        write_frame_files(position, state, image, samples ? &*samples : nullptr, false);
    });
}

RetentionState RetainedFrameStore::append_admitted_frame(std::optional<StagedFrame> staged) {
    const std::size_t position = slots_.size();
    RetentionState state = RetentionState::pending;
    if (staged) {
        if (rename_without_replacing(staged->image_path, frame_path(position))) {
            state = RetentionState::kept;
            if (staged->samples_path) {
                if (rename_without_replacing(*staged->samples_path, samples_path(position)))
                    state = RetentionState::kept_with_samples;
                else
                    remove_file(*staged->samples_path);
            }
        } else {
            remove_file(staged->image_path);
            if (staged->samples_path) remove_file(*staged->samples_path);
        }
    }
    slots_.emplace_back().state = state;
    return state;
}

std::expected<std::unique_ptr<RetainedFrameStore>, base::TempFileError> make_reintegration_scratch_dir(
    const std::optional<std::filesystem::path>& scratch_directory, std::size_t frame_count,
    std::optional<BackgroundSampleLayout> sample_layout) {
    std::filesystem::path parent;
    if (scratch_directory) {
        std::error_code error;
        parent = std::filesystem::absolute(*scratch_directory, error);
        if (error) return std::unexpected(base::TempFileError{error, error.message()});
    } else {
        auto temp = platform::temp_folder();
        if (!temp) {
            return std::unexpected(
                base::TempFileError{temp.error().code, base::at_path(temp.error().code.message(), temp.error().folder)});
        }
        parent = std::move(*temp);
    }
    const std::string name_form = std::string(scratch_directory ? "." : "") + "vantu-reintegrate-";
    remove_abandoned_scratch_directories(parent, name_form);
    const std::string prefix = name_form + std::to_string(::getpid()) + "-";
    for (std::size_t attempt = 0; attempt < name_attempts; ++attempt) {
        std::filesystem::path candidate = parent / (prefix + platform::random_name_characters(6));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            ::chmod(candidate.c_str(), 0700);  // exactly owner-only, whatever the umask left
            platform::UniqueFd held = hold_scratch_directory(candidate);
            return std::unique_ptr<RetainedFrameStore>(new RetainedFrameStore(
                std::move(candidate), std::move(held), frame_count, std::move(sample_layout)));
        }
        if (errno != EEXIST && errno != EADDRINUSE) {
            const std::error_code code = last_error();
            return std::unexpected(base::TempFileError{code, base::at_path(code.message(), candidate)});
        }
    }
    return std::unexpected(base::TempFileError{std::make_error_code(std::errc::file_exists),
                                               base::at_path("too many temporary files exist", parent)});
}

}  // namespace vantu::stacking
