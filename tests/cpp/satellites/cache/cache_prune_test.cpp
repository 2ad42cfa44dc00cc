#include "satellites/cache/cache_prune.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "satellites/cache/cache_file_write.hpp"
#include "temporary_folder.hpp"

namespace vantu::satellites::cache {
namespace {

namespace fs = std::filesystem;

struct CacheFolder {
    test_support::TemporaryFolder temporary;
    const fs::path& path = temporary.path();

    fs::path file(const std::string& name, std::size_t size) const {
        std::ofstream(path / name) << std::string(size, 'x');
        return path / name;
    }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(path)) found.insert(entry.path().filename().string());
        return found;
    }
};

TEST(SatelliteCachePrune, AnUndeletableFileIsSkippedAndStillCounts) {
    CacheFolder folder;
    const fs::path stuck = folder.file("celestrak-active-10.json", 100);
    folder.file("celestrak-active-20.json", 100);
    folder.file("celestrak-active-30.json", 100);
    folder.file(".satchecker-epoch-1-99.partial", 5);
    const fs::path stuck_partial = folder.file(".celestrak-active-1-98.partial", 5);
    const auto remove = [&](const fs::path& path) -> std::error_code {
        if (path == stuck || path == stuck_partial) return std::make_error_code(std::errc::permission_denied);
        fs::remove(path);
        return {};
    };
    // 300 bytes against 150: the stuck oldest stays, so the next one goes too.
    ASSERT_TRUE(prune_satellite_cache(folder.path, std::nullopt, 150, remove));
    EXPECT_EQ(folder.names(), (std::set<std::string>{"celestrak-active-10.json", "celestrak-active-30.json",
                                                     ".celestrak-active-1-98.partial"}));
}

TEST(SatelliteCachePrune, ABudgetBelowTheNewestKeepsOnlyTheNewestAndTheKeptFile) {
    CacheFolder folder;
    const fs::path keep = folder.file("celestrak-active-10.json", 10);
    folder.file("celestrak-active-20.json", 10);
    folder.file("celestrak-active-30.json", 1000);
    ASSERT_TRUE(prune_satellite_cache(folder.path, keep, 5));
    EXPECT_EQ(folder.names(), (std::set<std::string>{"celestrak-active-10.json", "celestrak-active-30.json"}));
}

TEST(SatelliteCacheFileWrite, ZeroBytesAndAReplacedFinalFile) {
    CacheFolder folder;
    const fs::path final_path = folder.path / "celestrak-active-1.json";
    const fs::path temp_path = folder.path / ".celestrak-active-1-7.partial";
    folder.file("celestrak-active-1.json", 9);
    folder.file(".celestrak-active-1-7.partial", 3);  // a leftover is replaced, not appended to
    ASSERT_TRUE(write_cache_file(temp_path, final_path, ""));
    EXPECT_EQ(fs::file_size(final_path), 0u);
    EXPECT_FALSE(fs::exists(temp_path));
}

TEST(SatelliteCacheFileWrite, AFailedRenameLeavesNoTemporaryFile) {
    CacheFolder folder;
    const fs::path final_path = folder.path / "occupied";
    fs::create_directories(final_path / "inside");  // a non-empty directory cannot be renamed over
    const fs::path temp_path = folder.path / ".celestrak-active-2-7.partial";
    auto written = write_cache_file(temp_path, final_path, "[]");
    ASSERT_FALSE(written);
    EXPECT_EQ(satellite_error_text(written.error()).rfind("failed to write " + final_path.string() + ": ", 0), 0u);
    EXPECT_FALSE(fs::exists(temp_path));
}

TEST(SatelliteCacheFileWrite, AParseBesideTheWriteDecidesWhatIsKept) {
    struct Case {
        bool parses, writable;
        std::string error_start;  // empty: the file is kept
    };
    for (const Case& c : {Case{true, true, ""}, Case{false, true, "failed to parse"},
                          Case{false, false, "failed to parse"}, Case{true, false, "failed to write "}}) {
        CacheFolder folder;
        const fs::path final_path = folder.path / "celestrak-active-3.json";
        const fs::path temp_path = folder.path / ".celestrak-active-3-7.partial";
        if (!c.writable) fs::create_directories(temp_path / "inside");  // cannot be removed as a leftover
        const auto parse = [&]() -> std::expected<int, SatelliteError> {
            if (c.parses) return 5;
            return std::unexpected(SatelliteError{SatelliteError::Parse{"inline", "bad"}});
        };
        auto parsed = parse_and_write_cache_file(temp_path, final_path, "[1]", parse);
        SCOPED_TRACE(c.error_start);
        if (c.error_start.empty()) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, 5);
            EXPECT_EQ(folder.names(), (std::set<std::string>{"celestrak-active-3.json"}));
            EXPECT_EQ(fs::file_size(final_path), 3u);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(satellite_error_text(parsed.error()).rfind(c.error_start, 0), 0u);
            EXPECT_FALSE(fs::exists(final_path));
            if (c.writable) {
                EXPECT_TRUE(folder.names().empty());
            }
        }
    }
}

}  // namespace
}  // namespace vantu::satellites::cache
