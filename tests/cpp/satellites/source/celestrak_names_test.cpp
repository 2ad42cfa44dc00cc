/*
 * These tests pin the edges of the fetch layer's parsing and limits: how old a stamped snapshot
 * counts as, which file names and retry hints parse as numbers, and when a response body is cut
 * off. Parsers report bad input through a fallback or an empty optional, so a failed parse stays
 * distinct from zero.
 */
#include <limits>

#include <gtest/gtest.h>

#include "satellites/cache/cache_file_names.hpp"
#include "satellites/cache/limited_body.hpp"
#include "satellites/source/celestrak_fetch.hpp"
#include "satellites/source/celestrak_snapshots.hpp"

namespace vantu::satellites {
namespace {

TEST(CelestrakSnapshots, AgeAroundTheClock) {
    const double infinity = std::numeric_limits<double>::infinity();
    // The stamp comes first and the clock second. A stamp 300 s ahead of the clock still gives age
    // 0, while 300.5 s ahead gives infinity.
    EXPECT_EQ(source::snapshot_age(1000.0, 8200.0), 7200.0);
    EXPECT_EQ(source::snapshot_age(1300.0, 1000.0), 0.0);
    EXPECT_EQ(source::snapshot_age(1300.5, 1000.0), infinity);
}

TEST(CelestrakSnapshots, StampsReadAsUnsignedDecimals) {
    EXPECT_EQ(cache::celestrak_snapshot_time("celestrak-active-+42.json", 7.5), 42.0);
    // The largest 64-bit value parses, and one more, in the list below, falls back to 7.5.
    EXPECT_EQ(cache::celestrak_snapshot_time("celestrak-active-18446744073709551615.json", 7.5), 18446744073709551615.0);
    for (const char* name : {"celestrak-active-.json", "celestrak-active-+.json", "celestrak-active--1.json",
                             "celestrak-active-18446744073709551616.json", "celestrak-active-1x.json",
                             "celestrak-active-++1.json"})
        EXPECT_EQ(cache::celestrak_snapshot_time(name, 7.5), 7.5) << name;
    EXPECT_FALSE(cache::is_celestrak_snapshot_name("celestrak-active.json"));
}

TEST(CelestrakFetch, RetryAfterHints) {
    EXPECT_EQ(source::retry_after_hint("120"), 120u);
    // Surrounding tabs and spaces and a single plus sign are tolerated.
    EXPECT_EQ(source::retry_after_hint("\t+9 "), 9u);
    for (const char* refused : {"", "1.5", "-1", "Wed, 21 Oct 2015 07:28:00 GMT", "18446744073709551616"})
        EXPECT_EQ(source::retry_after_hint(refused), std::nullopt) << refused;
    EXPECT_EQ(source::retry_after_hint(std::string_view("1\x7f", 2)), std::nullopt);
    EXPECT_EQ(source::retry_after_hint(std::nullopt), std::nullopt);
}

TEST(LimitedBody, LimitCountsEveryPieceAndTheDeclaredLength) {
    download::ResponseHead head{200, "https://x/y", std::nullopt, {}};
    cache::LimitedBodySink exact("answer", 4);
    ASSERT_EQ(exact.wants_body(head), true);
    EXPECT_TRUE(exact.body("ab") && exact.body("cd"));
    // Four bytes over two pieces just fit, and the fifth is refused.
    EXPECT_FALSE(exact.body("e"));
    ASSERT_TRUE(exact.refusal());
    EXPECT_EQ(satellite_error_text(*exact.refusal()), "answer response exceeds the 4-byte limit");

    head.content_length = 5;
    cache::LimitedBodySink declared("answer", 4);
    EXPECT_FALSE(declared.wants_body(head));
    head.status = 429;
    cache::LimitedBodySink refused("answer", 4);
    EXPECT_EQ(refused.wants_body(head), false);  // a refused answer's body is never read
}

}  // namespace
}  // namespace vantu::satellites
