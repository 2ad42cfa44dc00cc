/*
 * Loads an admitted frame against a store of kept frames and counts how often its pixels have to
 * be prepared. The first load prepares them and keeps them in the store, and later loads of that
 * position read the kept file. The source file's identity is compared with the recorded one even
 * when a kept copy exists. A kept file that cannot be read makes its position unusable for good,
 * and each load then prepares again.
 */
#include "stacking/replay/registered_frame_loading.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"
#include "stacking/replay/retained_frame_reader.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

class RegisteredFrameLoading : public ScratchTestDirectory {
protected:
    void SetUp() override {
        ScratchTestDirectory::SetUp();
        source_path_ = directory_ / "light.fits";
        std::ofstream(source_path_) << "frame";
        // The identity is read after the stream above has closed; taken earlier, it would describe
        // a file still being written.
        source_ = AdmittedFrameSource{source_path_, std::nullopt, platform::read_file_identity(source_path_)};
        // Two positions, and background tiles of a single pixel, so the background samples of a 2
        // by 2 frame are its four pixels.
        store_ = std::move(*make_reintegration_scratch_dir(directory_, 2, build_background_sample_layout(2, 2, 1, 1)));
    }
    void TearDown() override {
        // The store is released while its directory still exists; the base class clears up after
        // it.
        store_.reset();
        ScratchTestDirectory::TearDown();
    }

    std::expected<StackImage, StackError> load(std::size_t position) {
        // buffer_ is passed to every load, so its memory can serve one frame after another.
        return load_registered_admitted_frame(store_.get(), position, source_, buffer_, [&] {
            ++preparations_;
            return new_stack_image(2, 2, 1, samples_of({1.0f, -0.0f, 3.0f, 4.0f}));
        });
    }

    std::filesystem::path source_path_;
    std::optional<AdmittedFrameSource> source_;
    std::unique_ptr<RetainedFrameStore> store_;
    base::Buffer<float> buffer_;
    int preparations_ = 0;
};

TEST_F(RegisteredFrameLoading, APreparedFrameIsKeptAndThenReadBack) {
    ASSERT_TRUE(load(1));
    EXPECT_EQ(preparations_, 1);
    EXPECT_EQ(store_->state(1), RetentionState::kept_with_samples);
    // The negative zero of the prepared frame compares equal to 0.0f, so this checks the values
    // and not the sign.
    EXPECT_EQ(read_retained_samples(*store_, 1), (std::vector<float>{1.0f, 0.0f, 3.0f, 4.0f}));
    const auto again = load(1);
    ASSERT_TRUE(again);
    EXPECT_EQ(preparations_, 1);
    EXPECT_EQ(std::vector<float>(again->samples().begin(), again->samples().end()),
              (std::vector<float>{1.0f, 0.0f, 3.0f, 4.0f}));
    EXPECT_EQ(store_->state(0), RetentionState::pending);
}

TEST_F(RegisteredFrameLoading, WithoutAStoreEveryLoadPrepares) {
    // Without a store there is nowhere to keep a frame, and without a source there is no identity
    // to compare.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(load_registered_admitted_frame(nullptr, 0, std::nullopt, buffer_, [&] {
            ++preparations_;
            return new_stack_image(1, 1, 1, samples_of({1.0f}));
        }));
    EXPECT_EQ(preparations_, 2);
}

TEST_F(RegisteredFrameLoading, AChangedSourceFailsAlsoWhenKept) {
    ASSERT_TRUE(load(0));
    // Moves only the file's times. Its bytes and size stay the same, which is enough to count as
    // changed.
    const timespec later[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source_path_.c_str(), later, 0), 0);
    const auto loaded = load(0);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), source_path_.string() + " changed since it was stacked; rebuild the stack");
    // The count stays at one, so the changed source was refused before any pixels were prepared
    // from it.
    EXPECT_EQ(preparations_, 1);
}

TEST_F(RegisteredFrameLoading, AnUnreadableKeptFileFallsBackToTheSourceForGood) {
    ASSERT_TRUE(load(0));
    // The kept file has 24 header bytes and four floats, 40 bytes in all. Cutting it to 39 leaves
    // the header whole but the last sample broken.
    std::filesystem::resize_file(store_->frame_path(0), std::filesystem::file_size(store_->frame_path(0)) - 1);
    ASSERT_TRUE(load(0));
    EXPECT_EQ(preparations_, 2);
    EXPECT_EQ(store_->state(0), RetentionState::unusable);
    // The position is already marked unusable, so this load goes to the callback for the third
    // time. The file still has its 39 bytes afterwards.
    ASSERT_TRUE(load(0));
    EXPECT_EQ(preparations_, 3);
    EXPECT_EQ(bytes_of(store_->frame_path(0)).size(), 24u + 16 - 1) << "an unusable frame is never written again";
}

TEST_F(RegisteredFrameLoading, APreparationErrorIsReturned) {
    const auto loaded = load_registered_admitted_frame(store_.get(), 0, source_, buffer_, [] {
        return std::expected<StackImage, StackError>(std::unexpected(StackError::stacking("no frame")));
    });
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "no frame");
    // A failed preparation leaves the position as it was, not marked unusable.
    EXPECT_EQ(store_->state(0), RetentionState::pending);
}

}  // namespace
}  // namespace vantu::stacking
