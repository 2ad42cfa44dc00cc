#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "satellites/history/nearest_history_file.hpp"
#include "satellites/history/satchecker_files.hpp"
#include "satellites/source/element_providers.hpp"
#include "temporary_folder.hpp"

namespace vantu::satellites::history {
namespace {

namespace fs = std::filesystem;

constexpr const char* iss_tle =
    "ISS\n1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n"
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537\n";

struct HistoryFolder {
    test_support::TemporaryFolder temporary;
    const fs::path& path = temporary.path();

    fs::path file(const std::string& name, const std::string& text = iss_tle) const {
        std::ofstream(path / name) << text;
        return path / name;
    }
    source::MirrorResolver resolver() const {
        return {path, "https://h/tools/tles-at-epoch/", std::chrono::seconds(43200),
                *download::HttpClient::build({"test", {}, std::nullopt})};
    }
};

struct Entry {
    int id;
    double query_time;
    double retrieved_at;
};

std::vector<int> order_of(std::vector<Entry> entries, double target) {
    order_nearest_first(entries, target);
    std::vector<int> ids;
    for (const Entry& entry : entries) ids.push_back(entry.id);
    return ids;
}

TEST(NearestHistoryFile, NearerThenLaterQueryThenLaterDownload) {
    EXPECT_EQ(order_of({{1, 90, 5}, {2, 110, 5}, {3, 100.5, 1}, {4, 200, 9}}, 100), (std::vector{3, 2, 1, 4}));
    EXPECT_EQ(order_of({{1, 100, 5}, {2, 100, 9}, {3, 100, 7}}, 100), (std::vector{2, 3, 1}));
    EXPECT_EQ(order_of({{1, -10, 0}, {2, 10, 0}}, 0), (std::vector{2, 1}));
}

TEST(SatcheckerFiles, ListingIsOrderedAndSkipsOthers) {
    HistoryFolder folder;
    folder.file("satchecker-epoch-2000-cached-5.tle");
    folder.file("satchecker-epoch-1000-cached-9.tle");
    folder.file("satchecker-epoch-1000-cached-3.tle");
    folder.file("satchecker-epoch--1500-cached-3.tle");
    folder.file("satchecker-epoch-1000-cached-3.5.tle");
    fs::create_directory(folder.path / "satchecker-epoch-7-cached-7.tle");
    fs::create_symlink(folder.path / "satchecker-epoch-2000-cached-5.tle", folder.path / "satchecker-epoch-8-cached-8.tle");
    const auto entries = list_cached_history_files(folder.path, "https://h/e/");
    ASSERT_TRUE(entries);
    std::vector<std::pair<double, double>> times;
    for (const auto& entry : *entries) times.emplace_back(entry.query_time, entry.retrieved_at);
    EXPECT_EQ(times, (std::vector<std::pair<double, double>>{{-1.5, 3}, {1, 3}, {1, 9}, {2, 5}}));
    EXPECT_EQ(entries->front().source_url, "https://h/e/?epoch=2440587.49998264&format=txt");
    EXPECT_EQ(entries->front().size, std::string(iss_tle).size());
    EXPECT_TRUE(list_cached_history_files(folder.path / "missing", "u")->empty());
}

TEST(SatcheckerFiles, LookupWindowIsInclusive) {
    HistoryFolder folder;
    const auto resolver = folder.resolver();
    const auto at = folder.file("satchecker-epoch-43200000-cached-1.tle");
    auto found = lookup_cached_history_file(43200.0, resolver, 0.0);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->catalog.provenance()->cache_path, at);
    EXPECT_EQ((*found)->query_epoch, 43200.0);
    EXPECT_EQ((*found)->catalog.retrieved_at_unix(), 1.0);
    EXPECT_FALSE(*lookup_cached_history_file(43200.0, resolver, -0.001));
    EXPECT_TRUE(*lookup_cached_history_file(std::nullopt, resolver, -1e9));
}

TEST(SatcheckerFiles, AnUnparsableNewerDownloadGivesWayToTheOlder) {
    HistoryFolder folder;
    folder.file("satchecker-epoch-1000-cached-9.tle", "garbage\n");
    const auto older = folder.file("satchecker-epoch-1000-cached-3.tle");
    const auto found = lookup_cached_history_file(43200.0, folder.resolver(), 1.0);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->catalog.provenance()->cache_path, older);
    EXPECT_EQ((*found)->catalog.provenance()->cache_state, SatelliteCacheState::cache_only);
}

}  // namespace
}  // namespace vantu::satellites::history
