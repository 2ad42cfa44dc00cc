/*
 * Writes a Wcs as FITS header cards, first as typed keyword and value pairs, then as one text of
 * 80-column cards without line breaks. wcs_fits_cards decides which cards exist and in what order;
 * wcs_header_text only lays them out and closes with END. SIP keywords take their exponents from
 * the same term lists that index the coefficients, so names and values stay in step.
 */
#include "core/wcs/wcs_fits_keywords.hpp"

#include <algorithm>
#include <cstddef>

#include "base/float_text.hpp"

namespace vantu::core {
namespace {

constexpr std::size_t kCardWidth = 80;
constexpr std::size_t kValueColumnWidth = 20;
// A leading digit, the point and 13 more digits take 15 characters, leaving 5 of the 20 value
// columns for the sign and the exponent.
constexpr int kRealFractionDigits = 13;

void add_real(std::vector<WcsCard>& cards, std::string keyword, double value) {
    cards.push_back({std::move(keyword), value});
}

void add_coefficients(std::vector<WcsCard>& cards, const char* set, const std::vector<SipTerm>& terms,
                      const std::vector<double>& coefficients) {
    // The shorter list sets the count. Order 2 has three forward terms: five coefficients still
    // write three cards, while two write only A_0_2 and A_1_1.
    const std::size_t count = std::min(terms.size(), coefficients.size());
    for (std::size_t i = 0; i < count; ++i) add_real(cards, sip_coefficient_keyword(set, terms[i]), coefficients[i]);
}

std::string card_value_text(const WcsCardValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return "'" + *text + "'";
    // to_string takes the byte as an int, so order 3 becomes the digit 3 and not a control
    // character.
    if (const auto* integer = std::get_if<std::uint8_t>(&value)) return std::to_string(*integer);
    return base::format_scientific(std::get<double>(value), kRealFractionDigits);
}

void append_padded_right(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

std::string sip_coefficient_keyword(const char* set, SipTerm term) {
    return std::string(set) + "_" + std::to_string(term.p) + "_" + std::to_string(term.q);
}

std::vector<WcsCard> wcs_fits_cards(const Wcs& wcs) {
    const bool distorted = wcs.sip.has_value();
    std::vector<WcsCard> cards;
    cards.push_back({"CTYPE1", std::string(distorted ? "RA---TAN-SIP" : "RA---TAN")});
    cards.push_back({"CTYPE2", std::string(distorted ? "DEC--TAN-SIP" : "DEC--TAN")});
    cards.push_back({"CUNIT1", std::string("deg")});
    cards.push_back({"CUNIT2", std::string("deg")});
    add_real(cards, "EQUINOX", 2000.0);
    add_real(cards, "CRVAL1", wcs.crval[0]);
    add_real(cards, "CRVAL2", wcs.crval[1]);
    // FITS counts pixels from 1 and Wcs from 0, so a crpix of 0 is written as 1. No other value
    // needs the shift.
    add_real(cards, "CRPIX1", wcs.crpix[0] + 1.0);
    add_real(cards, "CRPIX2", wcs.crpix[1] + 1.0);
    add_real(cards, "CD1_1", wcs.cd[0]);
    add_real(cards, "CD1_2", wcs.cd[1]);
    add_real(cards, "CD2_1", wcs.cd[2]);
    add_real(cards, "CD2_2", wcs.cd[3]);
    if (!distorted) return cards;

    const SipDistortion& sip = *wcs.sip;
    const std::vector<SipTerm> forward = sip_forward_terms(sip.order);
    const std::vector<SipTerm> all = sip_all_terms(sip.order);
    cards.push_back({"A_ORDER", sip.order});
    cards.push_back({"B_ORDER", sip.order});
    add_coefficients(cards, "A", forward, sip.a);
    add_coefficients(cards, "B", forward, sip.b);
    // Without an inverse polynomial no AP/BP set is written, so the header claims none.
    if (!sip_has_inverse(sip)) return cards;
    // Both orders are written even if only one of the two lists is filled; the empty one adds no
    // coefficient cards.
    cards.push_back({"AP_ORDER", sip.order});
    cards.push_back({"BP_ORDER", sip.order});
    add_coefficients(cards, "AP", all, sip.ap);
    add_coefficients(cards, "BP", all, sip.bp);
    return cards;
}

std::string wcs_header_text(const Wcs& wcs) {
    const std::vector<WcsCard> cards = wcs_fits_cards(wcs);
    std::string out;
    out.reserve((cards.size() + 1) * kCardWidth);
    for (const WcsCard& card : cards) {
        const std::size_t start = out.size();
        // The keyword takes 8 columns, the equals sign and blank 2 and the right-aligned value 20,
        // so a usual card has 30 columns of content and 50 blanks.
        append_padded_right(out, card.keyword, 8);
        out += "= ";
        const std::string value = card_value_text(card.value);
        if (value.size() < kValueColumnWidth) out.append(kValueColumnWidth - value.size(), ' ');
        out += value;
        // Only a negative real with a three-digit exponent overruns the value column; the
        // trailing blanks absorb it so every card stays 80 columns.
        out.append(kCardWidth - (out.size() - start), ' ');
    }
    append_padded_right(out, "END", kCardWidth);
    return out;
}

}  // namespace vantu::core
