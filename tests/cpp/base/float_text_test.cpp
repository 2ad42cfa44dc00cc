/*
 * Pins the exact text that the number formatters produce and the grammar that parse_float_text
 * accepts. The formatters fall into shortest forms, which use just enough digits to read back the
 * same value, and forms with a set number of decimals. The cases sit where neighbouring rules
 * part: signed zeros, rounding ties, exponent thresholds, infinities and NaN. Changing an expected
 * string here means changing text that callers may write out.
 */
#include "base/float_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FloatText, ShortestRoundTripForms) {
    EXPECT_EQ(format_shortest(0.1), "0.1");
    EXPECT_EQ(format_shortest(3.0), "3.0");
    EXPECT_EQ(format_shortest(-0.0), "-0.0");
    EXPECT_EQ(format_shortest(1e20), "1e+20");
    EXPECT_EQ(format_shortest(kNaN), "NaN");
    EXPECT_EQ(format_shortest(-kInf), "-inf");
    // The plain form writes zeros in place of an exponent and adds no ".0" to whole numbers,
    // unlike format_shortest above.
    EXPECT_EQ(format_shortest_plain(1e20), "100000000000000000000");
    EXPECT_EQ(format_shortest_plain(0.0001), "0.0001");
    EXPECT_EQ(format_shortest_plain(kInf), "inf");
    EXPECT_EQ(format_shortest_plain_f32(16.0f), "16");
    // Digits are chosen for float precision. Widened to double first, 15.3f would need
    // 15.300000190734863.
    EXPECT_EQ(format_shortest_plain_f32(15.3f), "15.3");
    EXPECT_EQ(format_shortest_plain_f32(-1e-7f), "-0.0000001");
    EXPECT_EQ(format_shortest_plain_f32(3.4028235e38f), "340282350000000000000000000000000000000");
    // The literal is stored as the smallest positive float, 2^-149 or about 1.4e-45, and the
    // single digit 1 is enough to read it back.
    EXPECT_EQ(format_shortest_plain_f32(1.5e-45f), "0.000000000000000000000000000000000000000000001");
    EXPECT_EQ(format_shortest_plain_f32(-0.0f), "-0");
}

TEST(FloatText, DebugFormSwitchesToAnExponentOutsideItsRange) {
    EXPECT_EQ(format_shortest_debug(1.0), "1.0");
    EXPECT_EQ(format_shortest_debug(-0.0), "-0.0");
    EXPECT_EQ(format_shortest_debug(0.0001), "0.0001");
    EXPECT_EQ(format_shortest_debug(1e-5), "1e-5");
    EXPECT_EQ(format_shortest_debug(-1.5e-7), "-1.5e-7");
    // This is the largest double below 1e16, where neighbours are 2 apart; it is still written out
    // in full, while 2e16 gets an exponent.
    EXPECT_EQ(format_shortest_debug(9999999999999998.0), "9999999999999998.0");
    EXPECT_EQ(format_shortest_debug(2e16), "2e16");
    EXPECT_EQ(format_shortest_debug(150.25), "150.25");
    EXPECT_EQ(format_shortest_debug(kNaN), "NaN");
}

// Rounding looks at the stored binary value, not at the decimal literal. Just a value that is
// exactly halfway, such as 0.125 = 1/8, goes to the even digit.
TEST(FloatText, FixedDecimalsRoundHalfToEvenOnTheExactValue) {
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");   // exact tie: even digit
    EXPECT_EQ(format_fixed(0.375, 2), "0.38");   // exact tie: even digit
    EXPECT_EQ(format_fixed(2.5, 0), "2");
    EXPECT_EQ(format_fixed(0.145, 2), "0.14");   // 0.145 is stored below the tie
    EXPECT_EQ(format_fixed(1.005, 2), "1.00");   // likewise below
    EXPECT_EQ(format_fixed(0.135, 2), "0.14");   // stored above the tie
    EXPECT_EQ(format_fixed(10.684705, 5), "10.68470");  // stored below the tie
    EXPECT_EQ(format_fixed(1e21, 1), "1000000000000000000000.0");
}

TEST(FloatText, ExplicitSignKeepsTheSignBit) {
    EXPECT_EQ(format_fixed(0.0, 5, true), "+0.00000");
    EXPECT_EQ(format_fixed(-0.0, 5, true), "-0.00000");
    // The value rounds to zero at five decimals but keeps its minus, since the sign comes from the
    // input and not from the rounded digits.
    EXPECT_EQ(format_fixed(-0.000001, 5, true), "-0.00000");
    EXPECT_EQ(format_fixed(41.269, 5, true), "+41.26900");
    EXPECT_EQ(format_fixed(-0.0, 2), "-0.00");
    EXPECT_EQ(format_fixed(kNaN, 5, true), "NaN");
    EXPECT_EQ(format_fixed(-kInf, 5, true), "-inf");
    EXPECT_EQ(format_fixed(kInf, 5), "inf");
}

TEST(FloatText, ScientificWithCompactExponent) {
    // The second argument counts the digits after the point. The exponent has no plus sign and no
    // padding: E3, not E+03.
    EXPECT_EQ(format_scientific(2000.0, 13), "2.0000000000000E3");
    EXPECT_EQ(format_scientific(1.0 / 3600.0, 13), "2.7777777777778E-4");
    EXPECT_EQ(format_scientific(0.0, 13), "0.0000000000000E0");
    EXPECT_EQ(format_scientific(-0.0, 13), "-0.0000000000000E0");
    EXPECT_EQ(format_scientific(10.6847, 13), "1.0684700000000E1");
    EXPECT_EQ(format_scientific(-1.5e-300, 13), "-1.5000000000000E-300");
    EXPECT_EQ(format_scientific(1.5e300, 13), "1.5000000000000E300");
    // Thirteen nines and a 6 follow the point, so rounding to 13 digits carries through to 10,
    // which must become 1.0 with the exponent raised by one.
    EXPECT_EQ(format_scientific(9.99999999999996, 13), "1.0000000000000E1");  // carry into the exponent
    EXPECT_EQ(format_scientific(kNaN, 13), "NaN");
    EXPECT_EQ(format_scientific(kInf, 13), "inf");
    EXPECT_EQ(format_scientific(-kInf, 13), "-inf");
}

TEST(FloatText, ParseDecimalFloatGrammar) {
    EXPECT_EQ(parse_float_text("12.5"), 12.5);
    EXPECT_EQ(parse_float_text("+1E3"), 1000.0);
    EXPECT_EQ(parse_float_text("-.5e-1"), -0.05);
    EXPECT_EQ(parse_float_text("7."), 7.0);
    EXPECT_EQ(parse_float_text("0.1"), 0.1);
    // Out-of-range numbers are accepted: too large gives infinity, too small gives zero. The
    // comparison with 0.0 on the next line holds for either sign of zero.
    EXPECT_EQ(parse_float_text("1e400"), kInf);
    EXPECT_EQ(parse_float_text("-1e-400"), 0.0);
    EXPECT_EQ(parse_float_text("-Infinity"), -kInf);
    EXPECT_EQ(parse_float_text("iNf"), kInf);
    // NaN is unequal to itself, so it has to be unwrapped and tested.
    EXPECT_TRUE(std::isnan(parse_float_text("nAn").value()));
    // The whole text must be a number: blanks, a decimal comma, a D exponent, hexadecimal and
    // trailing characters are refused, and so is an exponent or point without digits.
    for (const char* refused : {"12,5", "1D3", "", ".", "e5", "1e", "0x10", "nan(1)", "1 2", "--1", "inf1", " 1"}) {
        EXPECT_FALSE(parse_float_text(refused)) << refused;
    }
}

}  // namespace
}  // namespace vantu::base
