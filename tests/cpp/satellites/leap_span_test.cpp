// Every instant of a leap span has the span's offset, so a caller that looks up only on leaving
// one converts every instant as a lookup per instant would.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "satellites/toolkit/leap_seconds.hpp"

namespace vantu::satellites::toolkit {
namespace {

void expect_span_of(const LeapSecondTable& table, Instant t) {
    const LeapSpan span = table.span_of_instant(t);
    EXPECT_EQ(span.offset_us, table.offset_of_instant(t)) << t;
    ASSERT_LE(span.first, t) << t;
    ASSERT_LT(t, span.end) << t;
    EXPECT_EQ(table.offset_of_instant(span.first), span.offset_us) << t;
    EXPECT_EQ(table.offset_of_instant(span.end - 1), span.offset_us) << t;
}

TEST(LeapSpan, HoldsTheInstantsOfItsOffsetAroundEveryStep) {
    const LeapSecondTable& table = builtin_leap_seconds();
    ASSERT_FALSE(table.steps().empty());
    for (const LeapStep& step : table.steps()) {
        const Instant effect = step.utc_us + step.offset_us;
        for (const Instant t : {effect - 1'000'001, effect - 1, effect, effect + 1, effect + 86'400'000'000})
            expect_span_of(table, t);
    }
    for (const Instant t : {std::numeric_limits<Instant>::min(), Instant{0}, std::numeric_limits<Instant>::max() - 1})
        expect_span_of(table, t);
}

TEST(LeapSpan, EmptyTableIsOneSpanOfNoOffset) {
    const LeapSpan span = LeapSecondTable().span_of_instant(123);
    EXPECT_EQ(span.offset_us, 0);
    EXPECT_EQ(span.first, std::numeric_limits<Instant>::min());
    EXPECT_EQ(span.end, std::numeric_limits<Instant>::max());
}

}  // namespace
}  // namespace vantu::satellites::toolkit
