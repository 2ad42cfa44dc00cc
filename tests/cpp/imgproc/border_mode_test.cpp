/*
 * Checks how out-of-range sample positions map back into 0 to n - 1 for each border mode, and how
 * option words become modes. A hand-written table fixes small cases, and a loop that folds one
 * reflection at a time confirms border_index over several periods.
 */
#include "imgproc/border_mode.hpp"

#include <gtest/gtest.h>

namespace vantu::imgproc {
namespace {

// The folding rule one step at a time, as a reference for the periodic form.
std::size_t fold_stepwise(std::int64_t i, std::int64_t n, BorderMode mode) {
    // With one sample the loop below would never end: 5 becomes -5, then 5 again.
    if (mode == BorderMode::reflect101 && n == 1) return 0;
    while (i < 0 || i >= n) {
        // reflect repeats the edge sample and reflect101 does not. With n = 4, -6 goes to 5 and
        // then 2 under reflect, but to 6 and then 0 under reflect101.
        if (mode == BorderMode::reflect) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
        else i = i < 0 ? -i : 2 * n - 2 - i;
    }
    return static_cast<std::size_t>(i);
}

TEST(BorderMode, WorkedValues) {
    struct Row {
        BorderMode mode;
        std::uint64_t n;
        std::vector<std::size_t> from_minus6;  // i = -6, -5, ...
    };
    const std::vector<Row> table = {
        {BorderMode::replicate, 4, {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3}},
        {BorderMode::reflect, 4, {2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1}},
        {BorderMode::reflect101, 4, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1, 2, 3}},
        {BorderMode::reflect, 2, {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}},
        {BorderMode::reflect101, 2, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
    };
    for (const Row& row : table)
        for (std::size_t k = 0; k < row.from_minus6.size(); ++k)
            EXPECT_EQ(border_index(static_cast<std::int64_t>(k) - 6, row.n, row.mode), row.from_minus6[k])
                << static_cast<int>(row.mode) << " n=" << row.n << " i=" << static_cast<int>(k) - 6;
}

TEST(BorderMode, SingleSampleAndFarOffsetsFoldLikeTheStepwiseRule) {
    for (BorderMode mode : {BorderMode::replicate, BorderMode::reflect, BorderMode::reflect101})
        for (std::int64_t i : {-1000001, -3, 0, 5, 999999}) EXPECT_EQ(border_index(i, 1, mode), 0u);
    // replicate is left out because the stepwise rule treats any mode but reflect as reflect101.
    for (BorderMode mode : {BorderMode::reflect, BorderMode::reflect101})
        for (std::int64_t n : {2, 3, 5, 16})
            for (std::int64_t i = -7 * n; i <= 8 * n; ++i)
                ASSERT_EQ(border_index(i, n, mode), fold_stepwise(i, n, mode)) << n << " " << i;
}

TEST(BorderMode, OptionWordsFoldAsciiOnly) {
    EXPECT_EQ(border_mode_from_word("Reflect101"), BorderMode::reflect101);
    EXPECT_EQ(border_mode_from_word("IGNORE"), BorderMode::ignore);
    // Trailing blanks are not trimmed, so the word is unknown.
    EXPECT_EQ(border_mode_from_word("reflect "), std::nullopt);
    EXPECT_EQ(border_mode_from_word(""), std::nullopt);
    // The literal is split so that the hex escape does not swallow the F that follows.
    EXPECT_EQ(border_mode_from_word("R\xc3\x89" "FLECT"), std::nullopt);
}

}  // namespace
}  // namespace vantu::imgproc
