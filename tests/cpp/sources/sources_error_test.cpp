/*
 * Pins the exact message of each listed error alternative, and that cancellation is read from the
 * fetch error's kind and not from its wording. The messages are compared as whole strings, so a
 * change of wording has to be made here too.
 */
#include "sources/sources_error.hpp"

#include <gtest/gtest.h>

namespace vantu::sources {
namespace {

using E = SourcesError;

TEST(SourcesError, DisplayTexts) {
    // The inner braces build one alternative and the outer ones the SourcesError around it. The
    // float 15.3f must print as 15.3, not as the longer digits it has once widened to double.
    // ChunkCount takes the given count first and the upper limit second.
    const std::pair<SourcesError, std::string> cases[] = {
        {{E::Io{"write", "/tmp/a.csv", "No space left on device"}}, "write /tmp/a.csv: No space left on device"},
        {{E::Fetch{"https://h/x", {download::HttpErrorKind::other, "boom"}}}, "failed to fetch https://h/x: boom"},
        {{E::HttpStatus{"https://h/x", 404}}, "https://h/x returned HTTP 404"},
        {{E::Integrity{"stars.bin"}}, "stars.bin downloaded but failed integrity verification"},
        {{E::MalformedAnswer{}}, "Gaia TAP chunk response was malformed or truncated"},
        {{E::InvalidCone{}},
         "Gaia cone search needs a finite centre, a radius in (0, 90] degrees, and a finite magnitude limit"},
        {{E::Archive{"timed out"}}, "Gaia archive query timed out"},
        {{E::HipparcosMalformed{}}, "Hipparcos query response was malformed"},
        {{E::SkyTiles{3, 40}}, "3 of 40 sky tiles could not be fetched; run the download again to retry them"},
        {{E::MagLimit{15.3f}}, "Gaia magnitude limit must be finite; got 15.3"},
        {{E::ChunkCount{0, 64}}, "Gaia chunk count must be between 1 and 64; got 0"},
        {{E::ChunkCap{2, 200000, 8}}, "Gaia chunk 2 hit the 200000-row cap; rerun with --chunks 8"},
        {{E::Verify{"disk full"}}, "background verification task failed: disk full"},
        {{E::Repo{"a b"}}, "invalid GitHub repository name: a b"},
        {{E::Commit{"xyz"}}, "invalid pinned Git commit: xyz"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(SourcesError, OnlyACancelledFetchIsCancelled) {
    EXPECT_TRUE((E{E::Fetch{"u", {download::HttpErrorKind::cancelled, "cancelled by the caller"}}}.is_cancelled()));
    EXPECT_FALSE((E{E::Fetch{"u", {download::HttpErrorKind::timed_out, "t"}}}.is_cancelled()));
    // The text says "cancelled", but an archive error carries no fetch kind, so it does not count.
    EXPECT_FALSE((E{E::Archive{"cancelled"}}.is_cancelled()));
}

}  // namespace
}  // namespace vantu::sources
