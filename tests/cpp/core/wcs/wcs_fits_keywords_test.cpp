/*
 * Checks how a Wcs becomes a list of typed FITS cards and how that list becomes fixed-width header
 * text. Both paths start from the same linear solution, and some tests then add distortion lists
 * or extreme values. Card positions matter throughout: the tests index the list directly and find
 * a card's text at its index times 80.
 */
#include "core/wcs/wcs_fits_keywords.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vantu::core {
namespace {

Wcs example_wcs() {
    Wcs wcs = from_center_scale_rotation({10.6847, 41.269}, {99.5, 49.0}, 1.0, 0.0, false);
    return wcs;
}

std::vector<std::string> keywords(const std::vector<WcsCard>& cards) {
    std::vector<std::string> out;
    for (const WcsCard& card : cards) out.push_back(card.keyword);
    return out;
}

TEST(WcsFitsCards, LinearSolutionHasThirteenCards) {
    const auto cards = wcs_fits_cards(example_wcs());
    EXPECT_EQ(keywords(cards), (std::vector<std::string>{"CTYPE1", "CTYPE2", "CUNIT1", "CUNIT2", "EQUINOX", "CRVAL1",
                                                         "CRVAL2", "CRPIX1", "CRPIX2", "CD1_1", "CD1_2", "CD2_1",
                                                         "CD2_2"}));
    EXPECT_EQ(std::get<std::string>(cards[0].value), "RA---TAN");
    // The reference pixel counts from 0 in Wcs and from 1 in the header, so 99.5 is written as
    // 100.5.
    EXPECT_EQ(std::get<double>(cards[7].value), 100.5);
}

TEST(WcsFitsCards, DistortionSetsStopAtTheShorterList) {
    Wcs wcs = example_wcs();
    // Order 3 has seven forward terms, so the eighth A value gets no card, and the single B value
    // gives just B_0_2.
    wcs.sip = SipDistortion{{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}, {1.0}, {}, {}, 3};
    const auto cards = wcs_fits_cards(wcs);
    const std::vector<std::string> all = keywords(cards);
    const std::vector<std::string> tail(all.begin() + 13, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"A_ORDER", "B_ORDER", "A_0_2", "A_0_3", "A_1_1", "A_1_2", "A_2_0",
                                              "A_2_1", "A_3_0", "B_0_2"}));
    EXPECT_EQ(std::get<std::string>(cards[1].value), "DEC--TAN-SIP");
    EXPECT_EQ(std::get<std::uint8_t>(cards[13].value), 3);

    // One inverse list is enough for the inverse sets to be written.
    wcs.sip->bp = {0.5};
    // Index 23 is the 13 linear cards plus the 10 forward distortion cards. The empty AP list
    // still gets its order card but no term cards.
    const std::vector<std::string> with_inverse = keywords(wcs_fits_cards(wcs));
    EXPECT_EQ(std::vector<std::string>(with_inverse.begin() + 23, with_inverse.end()),
              (std::vector<std::string>{"AP_ORDER", "BP_ORDER", "BP_0_0"}));
}

TEST(WcsHeaderText, EightyColumnCardsEndingWithEnd) {
    const std::string text = wcs_header_text(example_wcs());
    // Thirteen cards plus END make 14 * 80 = 1120 characters.
    ASSERT_EQ(text.size(), 1120u);
    EXPECT_EQ(text.substr(0, 80), "CTYPE1  = " + std::string(10, ' ') + "'RA---TAN'" + std::string(50, ' '));
    EXPECT_EQ(text.substr(5 * 80, 80), "CRVAL1  =    1.0684700000000E1" + std::string(50, ' '));
    EXPECT_EQ(text.substr(4 * 80, 30), "EQUINOX =    2.0000000000000E3");
    EXPECT_EQ(text.substr(10 * 80, 30), "CD1_2   =    0.0000000000000E0");
    // The sign of a negative zero survives formatting, so CD2_1 differs from CD1_2 although both
    // compare equal to zero.
    EXPECT_EQ(text.substr(11 * 80, 30), "CD2_1   =   -0.0000000000000E0");
    EXPECT_EQ(text.substr(13 * 80), "END" + std::string(77, ' '));
}

TEST(WcsHeaderText, OrdersAsIntegersAndOverlongValuesStayInTheCard) {
    Wcs wcs = example_wcs();
    wcs.cd[0] = -1.5e-300;
    wcs.crval[1] = std::nan("");
    wcs.sip = SipDistortion{{}, {}, {}, {0.0}, 2};
    const std::string text = wcs_header_text(wcs);
    // 13 linear cards, 4 orders, BP_0_0 and END make 19.
    ASSERT_EQ(text.size(), 19u * 80u);
    EXPECT_EQ(text.substr(6 * 80, 30), "CRVAL2  =                  NaN");
    // This value takes 21 characters, one more than the usual 20-column field, so the padding
    // shrinks to 49 and the card stays at 80.
    EXPECT_EQ(text.substr(9 * 80, 80), "CD1_1   = -1.5000000000000E-300" + std::string(49, ' '));
    EXPECT_EQ(text.substr(13 * 80, 30), "A_ORDER =                    2");
    EXPECT_EQ(text.substr(16 * 80, 30), "BP_ORDER=                    2");
}

}  // namespace
}  // namespace vantu::core
