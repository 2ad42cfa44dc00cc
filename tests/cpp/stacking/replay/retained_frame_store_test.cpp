/*
 * Exercises a store that writes admitted frames, and optionally their background samples, as files
 * in a private scratch directory, checking the bytes, the modes and the state of each position.
 * Frames reach the store in two ways: written directly to a position known in advance, or staged
 * under another name and then appended at the next position. Tests read the files back from disk,
 * since the state alone does not show what was written. Several tests plant symbolic links at
 * names the store will want, to prove that it neither follows nor replaces them. Destroying the
 * store triggers the clean-up that the last test observes.
 */
#include "stacking/replay/retained_frame_store.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"
#include "stacking/replay/staged_frame.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

// Each test gets its own parent directory, so files planted beside the store cannot meet those of
// another test.
class RetainedFrameStoreTest : public ScratchTestDirectory {
protected:
    // Returns null after recording a failure, because a fatal assertion cannot be used in a
    // function that returns a value. The store is moved out of the expected, which leaves the
    // caller as sole owner and lets the end of its scope run the clean-up.
    std::unique_ptr<RetainedFrameStore> make(std::size_t frames,
                                             std::optional<BackgroundSampleLayout> layout = std::nullopt) {
        auto store = make_reintegration_scratch_dir(directory_, frames, std::move(layout));
        EXPECT_TRUE(store) << (store ? "" : store.error().text);
        return store ? std::move(*store) : nullptr;
    }
};

// The result is dereferenced unchecked, so width * height * channels must equal the number of
// samples; 3 x 2 x 1 needs exactly six.
StackImage image_of(std::vector<float> samples, std::size_t width, std::size_t height, std::size_t channels) {
    return *new_stack_image(width, height, channels, samples_of(samples));
}

// Copies the leading 64-bit words in host byte order. The caller must know that at least 8 * words
// bytes are there, as nothing is checked here.
std::vector<std::uint64_t> header_of(const std::vector<char>& bytes, std::size_t words) {
    std::vector<std::uint64_t> header(words);
    std::memcpy(header.data(), bytes.data(), 8 * words);
    return header;
}

// Reads everything after the header as floats. A 48-byte frame file with three header words gives
// (48 - 24) / 4 = 6 samples. The file must not be shorter than its header, or the unsigned
// subtraction wraps to a huge count.
std::vector<float> samples_of(const std::vector<char>& bytes, std::size_t words) {
    std::vector<float> samples((bytes.size() - 8 * words) / 4);
    std::memcpy(samples.data(), bytes.data() + 8 * words, 4 * samples.size());
    return samples;
}

// Uses lstat so that a link reports on itself and not on its target. The mask drops the file type
// bits and keeps the permissions with the set-id and sticky bits.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST_F(RetainedFrameStoreTest, DirectoryIsPrivateAndNamedForTheProcess) {
    auto first = make(3);
    auto second = make(0);
    ASSERT_TRUE(first && second);
    const std::string prefix = ".vantu-reintegrate-" + std::to_string(::getpid()) + "-";
    for (const auto* store : {first.get(), second.get()}) {
        const std::string name = store->directory().filename();
        // The process id alone would not separate two stores of one process, so six more
        // characters follow it.
        ASSERT_EQ(name.size(), prefix.size() + 6);
        EXPECT_EQ(name.substr(0, prefix.size()), prefix);
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (char c : name.substr(prefix.size())) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        EXPECT_EQ(store->directory().parent_path(), directory_);
        EXPECT_EQ(mode_of(store->directory()), 0700u);
    }
    EXPECT_NE(first->directory(), second->directory());
    EXPECT_EQ(first->frame_count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(first->state(i), RetentionState::pending);
}

TEST_F(RetainedFrameStoreTest, RelativeDirectoryIsTakenFromTheWorkingDirectory) {
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back before the first
    // assertion, so a fatal failure cannot leave later tests running elsewhere.
    std::filesystem::current_path(directory_.parent_path());
    auto store = make_reintegration_scratch_dir(directory_.filename(), 0, std::nullopt);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(store);
    EXPECT_TRUE((*store)->directory().is_absolute());
    EXPECT_EQ((*store)->directory().parent_path(), directory_);
}

TEST_F(RetainedFrameStoreTest, TemporaryDirectoryHonoursTmpdir) {
    const char* previous = ::getenv("TMPDIR");
    // Copied at once, because setenv may invalidate the string that getenv returned. Afterwards
    // the old pointer only tells whether the variable was set, since unset and empty are restored
    // differently.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", directory_.c_str(), 1);
    auto store = make_reintegration_scratch_dir(std::nullopt, 0, std::nullopt);
    previous ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->directory().parent_path(), directory_);
    const std::string name = (*store)->directory().filename();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The name has no leading dot here, unlike one made in a directory the caller chose.
    EXPECT_EQ(name.rfind("vantu-reintegrate-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
}

TEST_F(RetainedFrameStoreTest, MissingParentNamesThePathTried) {
    auto store = make_reintegration_scratch_dir(directory_ / "absent", 0, std::nullopt);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().code, std::errc::no_such_file_or_directory);
    const std::string& text = store.error().text;
    // The message must show the full path of the directory being created, not just the absent
    // parent, so the match runs on into the generated name.
    EXPECT_NE(text.find(" at path \"" + (directory_ / "absent").string() + "/.vantu-reintegrate-"), std::string::npos)
        << text;
}

TEST_F(RetainedFrameStoreTest, RetainedFrameFilesHoldTheFrameOwnerOnly) {
    auto store = make(2, build_background_sample_layout(3, 2, 1, 2));
    ASSERT_TRUE(store);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values cover what a float file could lose: a negative zero, a NaN and a negative number
    // among ordinary ones.
    const std::vector<float> pixels = {1.5f, -0.0f, nan, 0.0f, -2.0f, 7.0f};
    const std::vector<float> background = {-0.0f, 2.0f};
    store->retain_admitted_frame(1, image_of(pixels, 3, 2, 1), background, false);
    EXPECT_EQ(store->state(0), RetentionState::pending);
    EXPECT_EQ(store->state(1), RetentionState::kept_with_samples);

    const auto frame = bytes_of(store->frame_path(1));
    // Three 64-bit words for width, height and channels take 24 bytes, and six floats take 24
    // more, 48 in all.
    ASSERT_EQ(frame.size(), 24u + 4 * pixels.size());
    EXPECT_EQ(header_of(frame, 3), (std::vector<std::uint64_t>{3, 2, 1}));
    const auto kept = samples_of(frame, 3);
    // Negative zero compares equal to zero, so only the sign bit shows that it was normalised. The
    // false passed as the last argument asks for this.
    EXPECT_FALSE(std::signbit(kept[1]));
    EXPECT_TRUE(std::isnan(kept[2]));
    EXPECT_EQ(kept[4], -2.0f);
    const auto samples = bytes_of(store->samples_path(1));
    EXPECT_EQ(header_of(samples, 1), (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(std::signbit(samples_of(samples, 1)[0]));
    EXPECT_EQ(mode_of(store->frame_path(1)), 0600u);
    EXPECT_EQ(mode_of(store->samples_path(1)), 0600u);
    EXPECT_EQ(store->frame_path(1).filename(), "frame-1.f32");
    EXPECT_EQ(store->samples_path(1).filename(), "frame-1.samples");
}

TEST_F(RetainedFrameStoreTest, RawFramesKeepNegativeZero) {
    auto store = make(1);
    // With true as the last argument the sample is stored as it is, sign bit included.
    store->retain_admitted_frame(0, image_of({-0.0f}, 1, 1, 1), std::nullopt, true);
    EXPECT_EQ(store->state(0), RetentionState::kept);
    EXPECT_TRUE(std::signbit(samples_of(bytes_of(store->frame_path(0)), 3)[0]));
}

TEST_F(RetainedFrameStoreTest, StatesMoveOnlyForward) {
    auto store = make(3);
    const StackImage first = image_of({1.0f}, 1, 1, 1);
    const StackImage second = image_of({2.0f}, 1, 1, 1);
    // Kept without samples: a later call adds samples but never rewrites the frame.
    store->retain_admitted_frame(0, first, std::nullopt, false);
    store->retain_admitted_frame(0, second, std::vector<float>{5.0f}, false);
    EXPECT_EQ(store->state(0), RetentionState::kept_with_samples);
    EXPECT_EQ(samples_of(bytes_of(store->frame_path(0)), 3), std::vector<float>{1.0f});
    // Once samples are kept, a further call changes nothing: the file still holds 5, not 6.
    store->retain_admitted_frame(0, second, std::vector<float>{6.0f}, false);
    EXPECT_EQ(samples_of(bytes_of(store->samples_path(0)), 1), std::vector<float>{5.0f});

    // A name that exists already is never written through: the frame becomes unusable.
    const auto planted = directory_ / "elsewhere";
    std::ofstream(planted) << "keep";
    std::filesystem::create_symlink(planted, store->frame_path(1));
    store->retain_admitted_frame(1, first, std::nullopt, false);
    EXPECT_EQ(store->state(1), RetentionState::unusable);
    EXPECT_TRUE(std::filesystem::is_symlink(store->frame_path(1)));
    // Unusable is final, so a second attempt at the same position does not recover it.
    store->retain_admitted_frame(1, first, std::nullopt, false);
    EXPECT_EQ(store->state(1), RetentionState::unusable);
    // The four bytes of "keep" show that nothing was written through the link.
    EXPECT_EQ(bytes_of(planted).size(), 4u);

    // A samples file that cannot be written leaves the frame kept.
    std::filesystem::create_symlink(planted, store->samples_path(2));
    store->retain_admitted_frame(2, first, std::vector<float>{1.0f}, false);
    EXPECT_EQ(store->state(2), RetentionState::kept);
}

TEST_F(RetainedFrameStoreTest, AFrameCutShortIsRemovedAndUnusable) {
    auto store = make(1);
    with_file_size_limit(1 << 20, [&] {
        // 1 << 19 floats are 2 MiB against a limit of 1 MiB, so the write starts well and fails
        // part-way.
        store->retain_admitted_frame(0, image_of(std::vector<float>(1 << 19, 1.0f), 1 << 10, 1 << 9, 1),
                                     std::nullopt, false);
    });
    EXPECT_EQ(store->state(0), RetentionState::unusable);
    EXPECT_FALSE(std::filesystem::exists(store->frame_path(0)));
}

TEST_F(RetainedFrameStoreTest, AdmissionMovesStagedFilesToTheNextPosition) {
    // Position 0 exists from the start and stays pending, so the appends below land at 1, 2, 3 and
    // 4.
    auto store = make(1, build_background_sample_layout(2, 1, 1, 1));
    const StackImage frame = image_of({3.0f, 4.0f}, 2, 1, 1);
    const std::vector<float> background = {3.0f, 4.0f};

    auto with_samples = stage_registered_frame(*store, frame, background, false);
    ASSERT_TRUE(with_samples && with_samples->samples_path);
    EXPECT_EQ(store->append_admitted_frame(StagedFrameFiles(with_samples).keep()),
              RetentionState::kept_with_samples);
    EXPECT_EQ(samples_of(bytes_of(store->frame_path(1)), 3), (std::vector<float>{3.0f, 4.0f}));
    EXPECT_TRUE(std::filesystem::exists(store->samples_path(1)));
    EXPECT_FALSE(std::filesystem::exists(with_samples->image_path));

    auto alone = stage_registered_frame(*store, frame, std::nullopt, false);
    EXPECT_EQ(store->append_admitted_frame(alone), RetentionState::kept);
    // A frame with no staged files still takes position 3, which keeps later positions in step
    // with the order of admission.
    EXPECT_EQ(store->append_admitted_frame(std::nullopt), RetentionState::pending);

    // A position whose name is taken keeps what is there; the staged files go.
    const auto planted = directory_ / "elsewhere";
    std::ofstream(planted) << "keep";
    std::filesystem::create_symlink(planted, store->frame_path(4));
    auto blocked = stage_registered_frame(*store, frame, background, false);
    EXPECT_EQ(store->append_admitted_frame(blocked), RetentionState::pending);
    EXPECT_FALSE(std::filesystem::exists(blocked->image_path));
    EXPECT_FALSE(std::filesystem::exists(*blocked->samples_path));
    EXPECT_TRUE(std::filesystem::is_symlink(store->frame_path(4)));

    EXPECT_EQ(store->frame_count(), 5u);
    EXPECT_EQ(store->state(0), RetentionState::pending);
    EXPECT_EQ(store->state(2), RetentionState::kept);
}

TEST_F(RetainedFrameStoreTest, ReleaseRemovesOnlyWhatTheStoreMade) {
    const auto outside = directory_ / "outside";
    std::filesystem::create_directory(outside);
    std::ofstream(outside / "keep") << "keep";
    std::filesystem::path directory;
    {
        auto store = make(2, build_background_sample_layout(1, 1, 1, 1));
        // Copied, because the path is needed after the store is gone.
        directory = store->directory();
        store->retain_admitted_frame(0, image_of({1.0f}, 1, 1, 1), std::vector<float>{1.0f}, false);
        // Staged but never admitted, so the clean-up has to remove this file too before the
        // directory can go.
        auto staged = stage_registered_frame(*store, image_of({1.0f}, 1, 1, 1), std::nullopt, false);
        ASSERT_TRUE(staged);
        // A link planted at a store name is removed itself, never what it names.
        std::filesystem::create_directory_symlink(outside, store->frame_path(1));
    }
    // symlink_status does not follow links, so even a dangling link left at this name would count
    // as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(directory)));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep"));

    {
        auto store = make(0);
        directory = store->directory();
        // A file the store did not create must survive, and so must the directory that holds it.
        std::ofstream(directory / "foreign") << "x";
    }
    EXPECT_TRUE(std::filesystem::exists(directory / "foreign"));
}

}  // namespace
}  // namespace vantu::stacking
