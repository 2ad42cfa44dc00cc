/*
 * Checks when two paths count as the same file. An existing file is recognised through dots,
 * parent steps and symbolic links, while a missing one has no resolved path to compare and so
 * matches less freely.
 */
#include "stacking/path_identity.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

namespace vantu::stacking {
namespace {

namespace fs = std::filesystem;

class SameFile : public ::testing::Test {
protected:
    // The subfolder gives the ".." spelling a real directory to pass through.
    void SetUp() override {
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "frame.fits") << "x";
        fs::create_symlink(folder / "frame.fits", folder / "link.fits");
    }
    test_support::TemporaryFolder temporary_;
    // Refers into temporary_, so it must stay declared after it.
    const fs::path& folder = temporary_.path();
};

TEST_F(SameFile, AnExistingFileInEverySpelling) {
    EXPECT_TRUE(same_file(folder / "frame.fits", folder / "." / "frame.fits"));
    EXPECT_TRUE(same_file(folder / "frame.fits", folder / "link.fits"));
    EXPECT_TRUE(same_file(folder / "sub" / ".." / "frame.fits", folder / "frame.fits"));
    EXPECT_FALSE(same_file(folder / "frame.fits", folder / "other.fits"));
}

// A file that does not exist is the same only as its own spelling: unlike same_file_path,
// no parent stands in for it.
TEST_F(SameFile, AMissingFileHasNoCanonicalForm) {
    const fs::path missing = folder / "later.fits";
    // Leaves the folder and comes back in by name: the same place, but not the same spelling.
    const fs::path through_link = folder / "." / ".." / folder.filename() / "later.fits";
    EXPECT_TRUE(same_file(missing, folder / "." / "later.fits"));
    EXPECT_FALSE(same_file(missing, through_link));
    EXPECT_TRUE(same_file_path(missing, through_link));
    EXPECT_FALSE(resolved_path(missing).has_value());
    EXPECT_EQ(resolved_path(folder / "link.fits"), fs::canonical(folder / "frame.fits"));
}

}  // namespace
}  // namespace vantu::stacking
