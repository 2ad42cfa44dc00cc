/*
 * Checks how a Wcs is rebuilt from header keywords, using an in-memory lookup in place of a real
 * header. A read has three outcomes that the tests keep apart: a stopped lookup gives an error, an
 * unusable header gives an empty optional, and a usable one gives a Wcs whose distortion may still
 * be absent. The lookup also records the keywords asked for, which lets tests check what was not
 * read and where a read ended. Most cases edit one small CDELT header, while the round trip builds
 * its header from the card writer.
 */
#include "core/wcs/wcs_header_reader.hpp"

#include <cmath>
#include <map>
#include <variant>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "core/wcs/wcs_fits_keywords.hpp"

namespace vantu::core {
namespace {

// A header held as keyword -> number or text; the keyword "STOP" stops the read when looked up.
// Text where a number is looked up is NaN, as the Python lookup gives it.
class MapHeader final : public HeaderLookup {
public:
    std::map<std::string, std::variant<double, std::string>, std::less<>> values;
    std::vector<std::string> looked_up;

    HeaderLookupResult<std::string> text(std::string_view keyword) override {
        // The keyword is recorded before the stop is reported, so a stopped read leaves the
        // stopping keyword last in looked_up.
        VANTU_RETURN_IF(note(keyword), HeaderLookupStopped{});
        const auto found = values.find(keyword);
        // A number stored where text is wanted reads as absent, unlike the opposite mismatch,
        // which reads as NaN.
        if (found == values.end() || !std::holds_alternative<std::string>(found->second)) return std::nullopt;
        return std::get<std::string>(found->second);
    }

    HeaderLookupResult<double> number(std::string_view keyword) override {
        VANTU_RETURN_IF(note(keyword), HeaderLookupStopped{});
        const auto found = values.find(keyword);
        if (found == values.end()) return std::nullopt;
        if (std::holds_alternative<std::string>(found->second)) return NAN;
        return std::get<double>(found->second);
    }

private:
    bool note(std::string_view keyword) {
        looked_up.emplace_back(keyword);
        // The value under STOP names the keyword to stop at. It must be stored as text, because
        // std::get throws on a double.
        return values.contains("STOP") && std::get<std::string>(values.at("STOP")) == keyword;
    }
};

MapHeader header_of(const Wcs& wcs) {
    MapHeader header;
    for (const WcsCard& card : wcs_fits_cards(wcs)) {
        // Orders are widened to double because the map holds just doubles and text. The last
        // branch throws if a card has yet another value type.
        if (const auto* text = std::get_if<std::string>(&card.value)) header.values[card.keyword] = *text;
        else if (const auto* order = std::get_if<std::uint8_t>(&card.value)) header.values[card.keyword] = double(*order);
        else header.values[card.keyword] = std::get<double>(card.value);
    }
    return header;
}

MapHeader cdelt_header() {
    MapHeader header;
    header.values = {{"CTYPE1", std::string("RA---TAN")}, {"CTYPE2", std::string("DEC--TAN")},
                     {"CRVAL1", 10.0},  {"CRVAL2", 20.0},  {"CRPIX1", 1.0}, {"CRPIX2", 1.0},
                     {"CDELT1", -2e-4}, {"CDELT2", 3e-4}};
    return header;
}

// The inner optional tells whether the header was accepted. The outer value() assumes no lookup
// stops, so tests that use STOP call wcs_from_header directly.
std::optional<Wcs> read(MapHeader& header) { return wcs_from_header(header).value(); }

TEST(WcsFromHeader, CardsReadBackExactly) {
    Wcs wcs = from_center_scale_rotation({359.5, -88.0}, {1023.25, 17.0}, 0.8, 123.0, true);
    // Order 3 needs seven values in each forward list and ten in each inverse list. The forward
    // lists are full, the AP list has one value and the BP list is empty, so the inverse lists
    // come back padded with zeros to ten.
    wcs.sip = SipDistortion{{1e-5, 2e-6, -3e-7, 4e-8, 5e-9, 6e-10, 7e-11}, {-1e-5, 0, 0, 0, 0, 0, 1e-11},
                            {1e-3}, {}, 3};
    MapHeader header = header_of(wcs);
    const Wcs back = read(header).value();
    EXPECT_EQ(back.crval, wcs.crval);
    EXPECT_EQ(back.cd, wcs.cd);
    // The written reference pixel is one higher than the stored one, and adding then subtracting 1
    // can round, hence a tolerance here and exact equality for crval and cd.
    EXPECT_NEAR(back.crpix[0], wcs.crpix[0], 1e-12);
    const SipDistortion& sip = back.sip.value();
    EXPECT_EQ(sip.order, 3);
    EXPECT_EQ(sip.a, wcs.sip->a);
    EXPECT_EQ(sip.b, wcs.sip->b);
    EXPECT_EQ(sip.ap, (std::vector<double>{1e-3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sip.bp, std::vector<double>(10, 0.0));
}

TEST(WcsFromHeader, CdeltForms) {
    MapHeader diagonal = cdelt_header();
    // Array equality treats -0.0 and 0.0 as equal, so the sign of the zeros is not checked.
    EXPECT_EQ(read(diagonal).value().cd, (std::array<double, 4>{-2e-4, -0.0, 0.0, 3e-4}));

    MapHeader rotated = cdelt_header();
    rotated.values["CROTA2"] = 90.0;
    const auto cd = read(rotated).value().cd;
    // The cosine of M_PI / 2 is tiny but not zero in double, so the expected value is computed the
    // same way instead of being written as 0.
    EXPECT_EQ(cd[0], -2e-4 * std::cos(M_PI / 2));
    EXPECT_DOUBLE_EQ(cd[1], -3e-4);
    EXPECT_DOUBLE_EQ(cd[2], -2e-4);

    MapHeader pc = cdelt_header();
    pc.values["PC1_2"] = 0.5;
    pc.values["CROTA2"] = 45.0;  // PC wins
    // PC elements not given take identity values: the diagonal stays at the CDELT values and CD1_2
    // becomes -2e-4 * 0.5 = -1e-4.
    EXPECT_EQ(read(pc).value().cd, (std::array<double, 4>{-2e-4, -1e-4, 0.0, 3e-4}));

    MapHeader cd_wins = cdelt_header();
    cd_wins.values["CD2_1"] = 1e-4;
    cd_wins.values["CD1_2"] = 2e-4;
    // Once CD keywords are present the CDELT values no longer count, and the missing CD1_1 and
    // CD2_2 are zero instead of identity.
    EXPECT_EQ(read(cd_wins).value().cd, (std::array<double, 4>{0.0, 2e-4, 1e-4, 0.0}));
}

TEST(WcsFromHeader, RefusedHeaders) {
    // Each edit starts from a fresh, acceptable header, so a refusal comes from that edit alone.
    // The first case, with no edit, proves the starting point.
    const auto refuse = [](auto edit) {
        MapHeader header = cdelt_header();
        edit(header);
        return !read(header).has_value();
    };
    EXPECT_FALSE(refuse([](MapHeader&) {}));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values.erase("CTYPE1"); }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CTYPE2"] = 3.0; }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CTYPE1"] = std::string("RA---SIN"); }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CTYPE2"] = std::string("dec--tan"); }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CRVAL1"] = std::string("12,5"); }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CRVAL2"] = INFINITY; }));
    // Even text that looks like a valid number is refused, since the lookup gives NaN for it.
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CRVAL1"] = std::string("12.5"); }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values.erase("CDELT2"); }));
    // A zero CDELT1 clears the first matrix row and leaves the matrix singular.
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CDELT1"] = 0.0; }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CD1_2"] = 1e-4; }));  // three zeros: singular
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["PC1_1"] = NAN; }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CRPIX1"] = NAN; }));
    EXPECT_TRUE(refuse([](MapHeader& h) { h.values["CRPIX2"] = -INFINITY; }));
    // Surrounding blanks and an unknown suffix after the projection are accepted, whereas lower
    // case is refused above.
    EXPECT_FALSE(refuse([](MapHeader& h) { h.values["CTYPE1"] = std::string("  RA---TAN-XYZ "); }));
}

TEST(WcsFromHeader, SipOrderRules) {
    // The value() on the read throws if the header is refused, so an empty result from here means
    // an accepted header without distortion.
    const auto sip_of = [](std::map<std::string, double> orders) {
        MapHeader header = cdelt_header();
        header.values["CTYPE1"] = std::string("RA---TAN-SIP");
        for (const auto& [keyword, value] : orders) header.values[keyword] = value;
        return read(header).value().sip;
    };
    // A fractional order loses its fraction, 3.7 becoming 3, and the larger of the A and B orders
    // is used.
    EXPECT_EQ(sip_of({{"A_ORDER", 3.7}}).value().order, 3);
    EXPECT_EQ(sip_of({{"A_ORDER", 2}, {"B_ORDER", 4}}).value().order, 4);
    EXPECT_FALSE(sip_of({{"A_ORDER", 10}}));
    EXPECT_FALSE(sip_of({{"A_ORDER", -1}}));
    // Forward orders below 2 have no terms, so the distortion is dropped even when an inverse
    // order is higher.
    EXPECT_FALSE(sip_of({{"A_ORDER", 1}, {"AP_ORDER", 4}}));
    EXPECT_FALSE(sip_of({{"A_ORDER", 0}, {"B_ORDER", 1}}));

    // The inverse order raises the common order to 9, which sizes the A list at 52. Reading is
    // still bounded by A_ORDER = 2: A_0_2 is taken, while A_1_2 has 1 + 2 = 3 and stays zero.
    const SipDistortion wide = sip_of({{"A_ORDER", 2}, {"AP_ORDER", 9}, {"A_0_2", 5.0}, {"A_1_2", 6.0}}).value();
    EXPECT_EQ(wide.order, 9);
    EXPECT_EQ(wide.a.size(), 52u);
    EXPECT_EQ(wide.a[0], 5.0);
    EXPECT_EQ(std::count(wide.a.begin(), wide.a.end(), 0.0), 51);  // A_1_2 lies above the A order

    // CTYPE1 alone asks for distortion; SIP orders it does not ask for make the header ambiguous.
    MapHeader header = cdelt_header();
    header.values["CTYPE2"] = std::string("DEC--TAN-SIP");
    header.values["A_ORDER"] = 2.0;
    EXPECT_FALSE(read(header));
    header.values["A_ORDER"] = 1.0;
    EXPECT_FALSE(read(header).value().sip);
}

TEST(WcsFromHeader, NoInverseListsWithoutInverseOrders) {
    MapHeader header = cdelt_header();
    header.values["CTYPE1"] = std::string("RA---TAN-SIP");
    header.values["A_ORDER"] = 2.0;
    header.values["AP_0_0"] = 0.5;
    const SipDistortion sip = read(header).value().sip.value();
    EXPECT_TRUE(sip.ap.empty() && sip.bp.empty());
    // Without an inverse order the coefficient is not even asked for. This count must come before
    // the second read, because looked_up keeps growing across reads of the same header.
    EXPECT_EQ(std::count(header.looked_up.begin(), header.looked_up.end(), "AP_0_0"), 0);
    header.values["BP_ORDER"] = 0.0;
    // BP_ORDER alone, even at zero, turns on both inverse lists. They are sized for the common
    // order 2, which has six terms.
    EXPECT_EQ(read(header).value().sip.value().ap, (std::vector<double>{0.5, 0, 0, 0, 0, 0}));
}

TEST(WcsFromHeader, AStoppedLookupStopsTheRead) {
    for (const char* keyword : {"CTYPE1", "CRPIX2", "CUNIT2", "CROTA2", "LONPOLE", "A_ORDER", "B_2_0", "AMDX1"}) {
        // A new header for each keyword keeps looked_up to a single read. The keywords reach from
        // the first axis type to late optional ones, and the last entry shows that nothing was
        // looked up after the stop.
        MapHeader header = cdelt_header();
        header.values["CTYPE1"] = std::string("RA---TAN-SIP");
        header.values["A_ORDER"] = 2.0;
        header.values["STOP"] = std::string(keyword);
        EXPECT_FALSE(wcs_from_header(header).has_value()) << keyword;
        EXPECT_EQ(header.looked_up.back(), keyword);
    }
}

}  // namespace
}  // namespace vantu::core
