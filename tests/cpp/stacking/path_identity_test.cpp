#include "stacking/path_identity.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

namespace fs = std::filesystem;

class SameFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("same_file_" + std::to_string(::getpid()));
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "frame.fits") << "x";
        fs::create_symlink(folder / "frame.fits", folder / "link.fits");
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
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
    const fs::path through_link = folder / "." / ".." / folder.filename() / "later.fits";
    EXPECT_TRUE(same_file(missing, folder / "." / "later.fits"));
    EXPECT_FALSE(same_file(missing, through_link));
    EXPECT_TRUE(same_file_path(missing, through_link));
    EXPECT_FALSE(resolved_path(missing).has_value());
    EXPECT_EQ(resolved_path(folder / "link.fits"), fs::canonical(folder / "frame.fits"));
}

}  // namespace
}  // namespace vantu::stacking
