#include "satellites/history/history_file_names.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "satellites/utc_text.hpp"

namespace vantu::satellites::history {
namespace {

TEST(HistoryFileNames, QueryMillisecondsRoundHalvesAwayFromZero) {
    EXPECT_EQ(query_milliseconds(1000.0004), 1000000);
    EXPECT_EQ(query_milliseconds(1000.0006), 1000001);
    EXPECT_EQ(query_milliseconds(0.0125), 13);    // 12.5 ms
    EXPECT_EQ(query_milliseconds(-0.0125), -13);
    EXPECT_EQ(query_milliseconds(-1.2344), -1234);
    EXPECT_EQ(query_milliseconds(std::nan("")), 0);
    EXPECT_EQ(query_milliseconds(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(query_milliseconds(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(HistoryFileNames, RetrievalSecondsAreFloored) {
    EXPECT_EQ(retrieval_seconds(1700000000.9), 1700000000);
    EXPECT_EQ(retrieval_seconds(-0.5), -1);
    EXPECT_EQ(retrieval_seconds(std::nan("")), 0);
}

TEST(HistoryFileNames, NamesOfBothFamilies) {
    const std::string sha(64, 'a');
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(history_cache_file_name("/c", 1.5, 20.9, sha), "/c/vantu-mirror-epoch-1500-cached-20-" + sha + ".tle");
    EXPECT_EQ(satchecker_cache_file_name("/c", -2.0, 20.9), "/c/satchecker-epoch--2000-cached-20.tle");
    EXPECT_EQ(mirror_temporary_name("/c", 1.5), "/c/.vantu-mirror-epoch-1500-" + pid + ".partial");
    EXPECT_EQ(satchecker_temporary_name("/c", 1.5, 20.9), "/c/.satchecker-epoch-1500-20-" + pid + ".partial");
}

TEST(HistoryFileNames, SatcheckerUrlsKeepTheEndpointsQuery) {
    EXPECT_EQ(satchecker_epoch_url("https://h/tools/tles-at-epoch/", 0.0),
              "https://h/tools/tles-at-epoch/?epoch=2440587.50000000&format=txt");
    EXPECT_EQ(satchecker_epoch_url("https://h/t/?key=1", 43200.0), "https://h/t/?key=1&epoch=2440588.00000000&format=txt");
    // Eight decimals, rounded: 1 s is 0.0000115740... days.
    EXPECT_EQ(satchecker_epoch_url("u", 1.0), "u?epoch=2440587.50001157&format=txt");
}

TEST(HistoryFileNames, SatcheckerNamesSplitAtTheFirstMarker) {
    const auto read = read_satchecker_file_name("satchecker-epoch--5-cached-+7.tle");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->query_ms, -5);
    EXPECT_EQ(read->retrieved_s, 7);
    EXPECT_FALSE(read_satchecker_file_name("satchecker-epoch-1-cached-2-cached-3.tle"));  // "2-cached-3" is no number
    for (const char* refused : {"satchecker-epoch-1-cached-2.5.tle", "satchecker-epoch-1-cached-.tle",
                                "satchecker-epoch--cached-2.tle", "satchecker-epoch-1.tle",
                                "satchecker-epoch-9223372036854775808-cached-1.tle", "satchecker-epoch-1-cached-2.json",
                                "satchecker-epoch-.tle"})
        EXPECT_FALSE(read_satchecker_file_name(refused)) << refused;
    EXPECT_EQ(read_satchecker_file_name("satchecker-epoch--9223372036854775808-cached-0.tle")->query_ms,
              std::numeric_limits<std::int64_t>::min());
}

TEST(HistoryFileNames, MirrorNamesCarryTheirDigestAsWritten) {
    const std::string sha = std::string(63, 'a') + "F";
    const auto read = read_mirror_file_name("vantu-mirror-epoch-1500-cached-20-" + sha + ".tle");
    ASSERT_TRUE(read);
    EXPECT_EQ((std::tuple(read->query_ms, read->retrieved_s, read->sha256)), std::tuple(1500, 20, sha));
    EXPECT_FALSE(read_mirror_file_name("vantu-mirror-epoch-1500-cached-20-" + sha.substr(1) + ".tle"));
    EXPECT_FALSE(read_mirror_file_name("vantu-mirror-epoch-1500-cached-20-" + std::string(63, 'a') + "g.tle"));
    EXPECT_FALSE(read_mirror_file_name("vantu-mirror-epoch-1500-cached-20.5-" + sha + ".tle"));
    EXPECT_FALSE(read_mirror_file_name("vantu-mirror-epoch-1500-cached-20" + sha + ".tle"));
}

TEST(UtcText, WholeSecondsAndMicroseconds) {
    EXPECT_EQ(utc_instant_text(1556712000.0), "2019-05-01T12:00:00Z");
    EXPECT_EQ(utc_instant_text(1556712000.25), "2019-05-01T12:00:00.250000Z");
    EXPECT_EQ(utc_instant_text(-0.000001), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(utc_instant_text(0.0), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace vantu::satellites::history
