/*
 * Keeps registered frames as files in a private scratch directory and tracks for each one what the
 * disk holds. The factory clears abandoned directories, makes a new one and hands its ownership
 * lock to the store. Frames then arrive either by direct writes under the frame's lock or by
 * renaming staged files at admission, and both routes record the outcome in the frame's slot. The
 * destructor derives the file names again from the slot count and the staging counter, so it needs
 * no list of what was written.
 */
#include "stacking/replay/retained_frame_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "base/path_display.hpp"
#include "platform/files/scratch_ownership.hpp"
#include "platform/files/temp_folder.hpp"
#include "stacking/replay/frame_scratch_file.hpp"
#include "stacking/replay/staged_frame.hpp"

namespace vantu::stacking {
namespace {

// Numbers are written without padding: stem "frame-", number 3 and extension "f32" give
// "frame-3.f32".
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

// The empty test matters because all_of accepts an empty range, and isdigit needs an unsigned char
// value to be defined for bytes above 127.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "frame-{i}.f32", "frame-{i}.samples", "staged-{k}.f32" or "staged-{k}.samples".
bool is_store_file_name(std::string_view name) {
    // For "frame-12.samples" the rest is "12.samples" and the tested digits are "12"; "frame-.f32"
    // is refused because no digits remain.
    for (std::string_view stem : {"frame-", "staged-"}) {
        if (!name.starts_with(stem)) continue;
        const std::string_view rest = name.substr(stem.size());
        for (std::string_view extension : {".f32", ".samples"})
            if (rest.ends_with(extension) && all_digits(rest.substr(0, rest.size() - extension.size()))) return true;
    }
    return false;
}

}  // namespace

// The process id is recorded here so that the destructor can tell the maker from a forked child.
// The slots are built in place, each pending, since a mutex cannot be moved.
RetainedFrameStore::RetainedFrameStore(std::filesystem::path directory, platform::UniqueFd held,
                                       std::size_t frame_count, std::optional<BackgroundSampleLayout> sample_layout)
    : directory_(std::move(directory)),
      held_(std::move(held)),
      owner_(::getpid()),
      sample_layout_(std::move(sample_layout)),
      slots_(frame_count) {}

RetainedFrameStore::~RetainedFrameStore() {
    if (::getpid() != owner_) return;
    // Both names are tried whatever the state says; unlinking a name that does not exist just
    // fails. The held_ member is destroyed only after this body, so the directory is still owned
    // while it is emptied.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        remove_file(frame_path(i));
        remove_file(samples_path(i));
    }
    // The counter is one past the last number given out: at 3, the numbers 0, 1 and 2 are tried,
    // including those already renamed at admission.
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

// A snapshot: the state may change as soon as the lock is released. Code that must act on the
// state it saw belongs in with_frame_locked. A position past the table throws std::out_of_range.
RetentionState RetainedFrameStore::state(std::size_t position) const {
    const Slot& slot = slots_.at(position);
    std::lock_guard lock(slot.lock);
    return slot.state;
}

// The caller must hold the frame's lock, since `state` refers to the slot itself. A pending frame
// can pass through both steps in one call, ending as kept_with_samples.
void RetainedFrameStore::write_frame_files(std::size_t position, RetentionState& state, const StackImage& image,
                                           const std::vector<float>* samples, bool raw) {
    if (state == RetentionState::pending) {
        const std::uint64_t header[] = {image.width(), image.height(), image.channels()};
        // After this failure the samples are skipped too, and no later call writes the frame,
        // because only pending leads here.
        if (!write_frame_scratch_file(frame_path(position), header, image.samples(), raw)) {
            state = RetentionState::unusable;
            return;
        }
        state = RetentionState::kept;
    }
    // A frame kept earlier without samples can still gain them here. If that write fails the state
    // stays kept, so the frame itself remains usable.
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

// The test for pending and the write happen under one lock, so of two tasks that prepared the same
// frame only the first writes it. Gathering also runs under that lock and holds up other users of
// this frame, but not of other frames. When gathering gives nothing, the frame is stored without
// samples.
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

// The files are renamed before the slot is appended, so the new slot starts with its final state.
// The frame file goes first because samples count only beside a kept frame; if it cannot be moved,
// both staged files are deleted and the frame stays pending, open to a later retain_pending_frame.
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
    // Appended even when nothing was staged, so that slot numbers keep matching admission order.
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
    // In a folder the caller chose, the leading dot hides the directory from ordinary listings.
    const std::string name_form = std::string(scratch_directory ? "." : "") + "vantu-reintegrate-";
    // The same name form serves the sweep and the creation below, which lets a later run recognise
    // directories made by this one.
    platform::remove_abandoned_scratch_directories(parent, name_form,
                                                  [](std::string_view name) { return is_store_file_name(name); });
    auto made = platform::make_owned_scratch_directory(parent, name_form);
    if (!made) {
        const platform::ScratchDirectoryError& error = made.error();
        const std::string cause =
            error.code == std::errc::file_exists ? "too many temporary files exist" : error.code.message();
        return std::unexpected(base::TempFileError{error.code, base::at_path(cause, error.path)});
    }
    // The constructor is private and reachable only through friendship, which std::make_unique
    // does not have.
    return std::unique_ptr<RetainedFrameStore>(
        new RetainedFrameStore(std::move(made->path), std::move(made->held), frame_count, std::move(sample_layout)));
}

}  // namespace vantu::stacking
