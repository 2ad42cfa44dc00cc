/*
 * Checks check_source_file_unchanged against a small real file whose content and timestamps the
 * tests control. The fixture writes the file and pins its time; a test then records its identity,
 * alters the file and expects either a pass or the exact rebuild message. The identity is taken
 * before the alteration, except in the test about the file type.
 */
#include "stacking/reload/source_file_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"

namespace vantu::stacking {
namespace {

class SourceFileCheck : public ScratchTestDirectory {
protected:
    void SetUp() override {
        ScratchTestDirectory::SetUp();
        path_ = directory_ / "light.fits";
        std::ofstream(path_) << "frame";
        // The temporary stream closes at the end of its statement, so the write is complete before
        // the time is pinned; a later flush would move the time again.
        set_time(path_, 1'700'000'000, 123'456'789);
    }
    static void set_time(const std::filesystem::path& path, time_t seconds, long nanoseconds) {
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    AdmittedFrameSource recorded() const { return {path_, std::nullopt, platform::read_file_identity(path_)}; }

    std::string changed() const { return path_.string() + " changed since it was stacked; rebuild the stack"; }

    std::filesystem::path path_;
};

TEST_F(SourceFileCheck, UntouchedFilePasses) {
    const AdmittedFrameSource source = recorded();
    ASSERT_TRUE(source.identity);
    EXPECT_TRUE(check_source_file_unchanged(source));
}

TEST_F(SourceFileCheck, FramesWithoutSourceOrIdentity) {
    const auto none = check_source_file_unchanged(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "an admitted frame has no source file");
    // With no recorded identity there is nothing to compare, so even a deleted file passes.
    std::filesystem::remove(path_);
    EXPECT_TRUE(check_source_file_unchanged(AdmittedFrameSource{path_, std::nullopt, std::nullopt}));
}

TEST_F(SourceFileCheck, ChangesAreReported) {
    const AdmittedFrameSource source = recorded();
    const auto expect_changed = [&] {
        const auto checked = check_source_file_unchanged(source);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), changed());
    };
    set_time(path_, 1'700'000'000, 123'456'790);  // one nanosecond later, same content
    expect_changed();
    set_time(path_, -86'400, 0);  // before 1970
    expect_changed();
    set_time(path_, 1'700'000'000, 123'456'789);
    // The file grows from 5 to 6 bytes and then gets its recorded time back, so the modification
    // time alone cannot reveal the change.
    std::ofstream(path_, std::ios::app) << "!";
    set_time(path_, 1'700'000'000, 123'456'789);
    expect_changed();
    std::filesystem::remove(path_);
    expect_changed();
}

TEST_F(SourceFileCheck, ANonRegularFileCountsAsChanged) {
    AdmittedFrameSource source = recorded();
    std::filesystem::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    set_time(path_, 1'700'000'000, 123'456'789);
    // Taken from the FIFO itself, the identity matches, which leaves the file type as the reason
    // to refuse.
    source.identity = platform::read_file_identity(path_);  // whatever the FIFO reports
    ASSERT_TRUE(source.identity);
    const auto checked = check_source_file_unchanged(source);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), changed());
}

}  // namespace
}  // namespace vantu::stacking
