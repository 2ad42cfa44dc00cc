/*
 * Chooses the files a replay has to read for a frame, using a store of three positions in which
 * only frame 1 is kept. A kept frame is read from the store and the others from their source. A
 * flag sends kept frames to their source as well, and the reread list applies the same choice to
 * the whole store.
 */
#include "stacking/replay/replay_frame_files.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

class ReplayFrameFiles : public ScratchTestDirectory {
protected:
    void SetUp() override {
        ScratchTestDirectory::SetUp();
        store_ = std::move(*make_reintegration_scratch_dir(directory_, 3, std::nullopt));
        // Neither the store nor the frame has background samples here; the pixels alone make frame
        // 1 count as kept.
        store_->retain_admitted_frame(1, *new_stack_image(1, 1, 1, samples_of({1.0f})), std::nullopt, false);
    }
    void TearDown() override {
        // Released before the base class clears the directory.
        store_.reset();
        ScratchTestDirectory::TearDown();
    }
    std::unique_ptr<RetainedFrameStore> store_;
};

TEST_F(ReplayFrameFiles, KeptFramesAreReadFromTheStoreOthersFromTheirSource) {
    const AdmittedFrameSource source{"/data/light.fits", std::nullopt, std::nullopt};
    using Paths = std::vector<std::filesystem::path>;
    // Only paths are compared, so the source file need not exist.
    EXPECT_EQ(replay_frame_files(store_.get(), 1, source, false), Paths{store_->frame_path(1)});
    EXPECT_EQ(replay_frame_files(store_.get(), 1, source, true), Paths{source.path});
    EXPECT_EQ(replay_frame_files(store_.get(), 0, source, false), Paths{source.path});
    EXPECT_EQ(replay_frame_files(nullptr, 1, source, false), Paths{source.path});
    // A frame neither kept nor read from a file gives an empty list, not an error.
    EXPECT_TRUE(replay_frame_files(store_.get(), 0, std::nullopt, false).empty());
}

TEST_F(ReplayFrameFiles, RereadListSkipsKeptFramesUnlessRefitting) {
    EXPECT_EQ(reread_frame_list(*store_, false), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(reread_frame_list(*store_, true), (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace vantu::stacking
