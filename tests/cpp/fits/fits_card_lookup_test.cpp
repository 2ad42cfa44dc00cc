/*
 * Checks how values are read out of a list of FITS cards: numbers, axis lengths, table sizes,
 * named compression parameters and frame keywords. Small builders make the cards, and the lookups
 * share one integer rule that the axis and size readers build on. An empty optional means missing
 * or unusable, which the tests keep apart from a valid zero or an empty axis list.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "fits/fits_card.hpp"
#include "fits/fits_frame_keywords.hpp"

namespace vantu::fits {
namespace {

FitsCard integer(const char* keyword, std::int64_t value) { return {keyword, FitsValue::integer(value)}; }
FitsCard real(const char* keyword, double value) { return {keyword, FitsValue::real(value)}; }
FitsCard text(const char* keyword, const char* value) { return {keyword, FitsValue::string(value)}; }

TEST(CardLookups, NumbersFollowOneRule) {
    const std::vector<FitsCard> cards = {real("A", -7.9), real("B", 1e30), real("C", NAN), text("D", "5"),
                                         integer("A", 1), real("E", -1e30)};
    // The first of two A cards wins, and -7.9 is cut toward zero. Values beyond the range clamp to
    // the int64 limits, and NaN becomes 0.
    EXPECT_EQ(header_integer(cards, "A"), -7);
    EXPECT_EQ(header_integer(cards, "B"), INT64_MAX);
    EXPECT_EQ(header_integer(cards, "E"), INT64_MIN);
    EXPECT_EQ(header_integer(cards, "C"), 0);
    EXPECT_EQ(header_integer(cards, "D"), std::nullopt);
    EXPECT_EQ(header_integer(cards, "a"), std::nullopt);
}

TEST(CardLookups, FloatReadingOfValues) {
    EXPECT_EQ(fits_value_as_f64(FitsValue::string(" 1.5 ")), 1.5);
    // Text is trimmed and parsed as a plain decimal, so the Fortran style D exponent is not
    // accepted.
    EXPECT_EQ(fits_value_as_f64(FitsValue::string("1.5D3")), std::nullopt);
    EXPECT_EQ(fits_value_as_f64(FitsValue::raw("1.5")), std::nullopt);
    EXPECT_EQ(fits_value_as_f64(FitsValue::logical(true)), std::nullopt);
    // This integer is 2^53 + 1, which a double cannot hold, so it rounds to 2^53.
    EXPECT_EQ(fits_value_as_f64(FitsValue::integer(9007199254740993)), 9007199254740992.0);
}

TEST(CardLookups, Axes) {
    using Axes = std::optional<std::vector<std::uint64_t>>;
    // No NAXIS card means no axes, a valid empty list, whereas a declared axis without its length
    // gives no result at all.
    EXPECT_EQ(header_axes({}), Axes(std::vector<std::uint64_t>{}));
    EXPECT_EQ(header_axes(std::vector{integer("NAXIS", 0)}), Axes(std::vector<std::uint64_t>{}));
    EXPECT_EQ(header_axes(std::vector{integer("NAXIS", 2), integer("NAXIS1", 3)}), std::nullopt);
    EXPECT_EQ(header_axes(std::vector{integer("NAXIS", 2), real("NAXIS1", 100.7), integer("NAXIS2", 50)}),
              Axes({100, 50}));
    EXPECT_EQ(header_axes(std::vector{integer("NAXIS", 1), integer("NAXIS1", -1)}), std::nullopt);
    // The count is capped at 999. Without the cap, the absent NAXIS1000 would make the result
    // empty.
    std::vector<FitsCard> many = {integer("NAXIS", 5000)};
    for (int i = 1; i <= 999; ++i) many.push_back(integer(("NAXIS" + std::to_string(i)).c_str(), 1));
    EXPECT_EQ(header_axes(many)->size(), 999u);
    // The compressed axes need ZNAXIS itself: a plain NAXIS does not stand in, and its absence is
    // not read as zero axes.
    EXPECT_EQ(header_compressed_axes(std::vector{integer("NAXIS", 0)}), std::nullopt);
    EXPECT_EQ(header_compressed_axes(std::vector{integer("ZNAXIS", 2), integer("ZNAXIS1", 4), integer("ZNAXIS2", 5)}),
              Axes({4, 5}));
}

TEST(CardLookups, TableDataSize) {
    EXPECT_EQ(table_data_size(std::vector{integer("NAXIS1", 8), integer("NAXIS2", 3)}), 24u);
    // The size is row length times row count plus PCOUNT: 8 * 3 + 100 = 124. A missing PCOUNT
    // counts as zero.
    EXPECT_EQ(table_data_size(std::vector{integer("NAXIS1", 8), integer("NAXIS2", 3), integer("PCOUNT", 100)}), 124u);
    EXPECT_EQ(table_data_size(std::vector{integer("NAXIS1", 8), integer("NAXIS2", 3), integer("PCOUNT", -1)}),
              std::nullopt);
    EXPECT_EQ(table_data_size(std::vector{integer("NAXIS1", 8)}), std::nullopt);
    // INT64_MAX * 4 does not fit in 64 bits, so no size is returned instead of a wrapped one.
    EXPECT_EQ(table_data_size(std::vector{integer("NAXIS1", INT64_MAX), integer("NAXIS2", 4)}), std::nullopt);
}

TEST(CardLookups, NamedParameters) {
    const std::vector<FitsCard> cards = {text("ZNAME1", " BLOCKSIZE "), integer("ZVAL1", 32), text("ZNAME2", "BYTEPIX"),
                                         integer("ZVAL2", 2)};
    // ZNAMEn is paired with ZVALn by number, and the name is matched without regard to case or
    // surrounding blanks.
    EXPECT_EQ(find_named_parameter(cards, "blocksize"), 32);
    EXPECT_EQ(find_named_parameter(cards, "bytepix"), 2);
    EXPECT_EQ(find_named_parameter(cards, "other"), std::nullopt);
    const std::vector<FitsCard> broken = {text("ZNAME1", "BLOCKSIZE"), integer("ZVAL1", 32), integer("ZNAME2", 1),
                                          text("ZNAME3", "BYTEPIX"), integer("ZVAL3", 2)};
    // The ZNAME2 card is not text, which ends the search, so the good pair at 3 is never reached.
    EXPECT_EQ(find_named_parameter(broken, "BYTEPIX"), std::nullopt);
}

TEST(FrameKeywords, RowOrderAndBayerPattern) {
    EXPECT_EQ(parse_row_order(" top-down "), RowOrder::TopDown);
    EXPECT_EQ(parse_row_order("BOTTOM-UP"), RowOrder::BottomUp);
    EXPECT_EQ(parse_row_order(""), RowOrder::Other);
    EXPECT_EQ(parse_row_order("TOPDOWN"), RowOrder::Other);
    EXPECT_EQ(parse_bayer_pattern("rggb"), BayerPattern::Rggb);
    // Trimming covers the no-break space as well, which is two bytes in UTF-8, so a trim limited
    // to ASCII blanks would fail here.
    EXPECT_EQ(parse_bayer_pattern("\tGBRG\u00a0"), BayerPattern::Gbrg);
    EXPECT_EQ(parse_bayer_pattern("RGGBX"), std::nullopt);
    EXPECT_EQ(parse_bayer_pattern(""), std::nullopt);
}

}  // namespace
}  // namespace vantu::fits
