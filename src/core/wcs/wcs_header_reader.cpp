#include "core/wcs/wcs_header_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/angle_units.hpp"
#include "base/float_text.hpp"
#include "base/result.hpp"
#include "base/white_space.hpp"
#include "core/wcs/wcs_fits_keywords.hpp"

namespace vantu::core {
namespace {

constexpr std::uint8_t kMaxHeaderSipOrder = 9;

// The valid SIP order of one keyword: present, finite, 0 to 9, truncated towards zero.
HeaderLookupResult<std::uint8_t> sip_order(HeaderLookup& header, std::string_view keyword) {
    const std::optional<double> value = VANTU_TRY(header.number(keyword));
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value > kMaxHeaderSipOrder) return std::nullopt;
    return static_cast<std::uint8_t>(std::trunc(*value));
}

// The larger of the two valid orders, none when neither is valid.
HeaderLookupResult<std::uint8_t> larger_sip_order(HeaderLookup& header, std::string_view first,
                                                  std::string_view second) {
    const std::optional<std::uint8_t> a = VANTU_TRY(sip_order(header, first));
    const std::optional<std::uint8_t> b = VANTU_TRY(sip_order(header, second));
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// One coefficient per term of the record order; terms above the set's own order are 0 and
// not looked up.
std::expected<std::vector<double>, HeaderLookupStopped> sip_coefficients(HeaderLookup& header, const char* set,
                                                                          const std::vector<SipTerm>& terms,
                                                                          std::uint8_t set_order) {
    std::vector<double> coefficients;
    coefficients.reserve(terms.size());
    for (const SipTerm term : terms) {
        double value = 0.0;
        if (term.p + term.q <= set_order) {
            value = VANTU_TRY(header.number(sip_coefficient_keyword(set, term))).value_or(0.0);
        }
        coefficients.push_back(value);
    }
    return coefficients;
}

std::expected<std::optional<SipDistortion>, HeaderLookupStopped> read_sip(HeaderLookup& header) {
    const std::optional<std::uint8_t> forward_order = VANTU_TRY(larger_sip_order(header, "A_ORDER", "B_ORDER"));
    if (!forward_order || *forward_order < 2) return std::nullopt;
    const std::uint8_t inverse_order = VANTU_TRY(larger_sip_order(header, "AP_ORDER", "BP_ORDER")).value_or(0);

    SipDistortion sip;
    sip.order = std::max(*forward_order, inverse_order);
    const std::vector<SipTerm> forward = sip_forward_terms(sip.order);
    const std::vector<SipTerm> all = sip_all_terms(sip.order);
    sip.a = VANTU_TRY(sip_coefficients(header, "A", forward, *forward_order));
    sip.b = VANTU_TRY(sip_coefficients(header, "B", forward, *forward_order));
    sip.ap = VANTU_TRY(sip_coefficients(header, "AP", all, inverse_order));
    sip.bp = VANTU_TRY(sip_coefficients(header, "BP", all, inverse_order));
    return sip;
}

// Looks up the four keywords; a present one is its value, an absent one none.
std::expected<std::array<std::optional<double>, 4>, HeaderLookupStopped> matrix_keywords(
    HeaderLookup& header, const std::array<std::string_view, 4>& keywords) {
    std::array<std::optional<double>, 4> values;
    for (std::size_t i = 0; i < 4; ++i) values[i] = VANTU_TRY(header.number(keywords[i]));
    return values;
}

bool any_present(const std::array<std::optional<double>, 4>& values) {
    return std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
}

// The CD matrix from CD, else CDELT with PC, else CDELT with CROTA2; none without CDELT.
HeaderLookupResult<std::array<double, 4>> read_cd_matrix(HeaderLookup& header) {
    const auto cd = VANTU_TRY(matrix_keywords(header, {"CD1_1", "CD1_2", "CD2_1", "CD2_2"}));
    if (any_present(cd)) return std::array<double, 4>{cd[0].value_or(0.0), cd[1].value_or(0.0), cd[2].value_or(0.0),
                                                      cd[3].value_or(0.0)};

    const std::optional<double> cdelt1 = VANTU_TRY(header.number("CDELT1"));
    const std::optional<double> cdelt2 = VANTU_TRY(header.number("CDELT2"));
    if (!cdelt1 || !cdelt2) return std::nullopt;
    std::array<double, 4> pc;
    const auto pc_keywords = VANTU_TRY(matrix_keywords(header, {"PC1_1", "PC1_2", "PC2_1", "PC2_2"}));
    if (any_present(pc_keywords)) {
        pc = {pc_keywords[0].value_or(1.0), pc_keywords[1].value_or(0.0), pc_keywords[2].value_or(0.0),
              pc_keywords[3].value_or(1.0)};
    } else {
        const double rho = VANTU_TRY(header.number("CROTA2")).value_or(0.0) * base::kDegreesToRadians;
        pc = {std::cos(rho), -(*cdelt2 / *cdelt1) * std::sin(rho), (*cdelt1 / *cdelt2) * std::sin(rho), std::cos(rho)};
    }
    return std::array<double, 4>{*cdelt1 * pc[0], *cdelt1 * pc[1], *cdelt2 * pc[2], *cdelt2 * pc[3]};
}

}  // namespace

std::optional<double> parse_header_number_text(std::string_view text) {
    return base::parse_float_text(base::trim_white_space(text));
}

std::expected<std::optional<Wcs>, HeaderLookupStopped> wcs_from_header(HeaderLookup& header) {
    const std::optional<std::string> ctype1 = VANTU_TRY(header.text("CTYPE1"));
    if (!ctype1) return std::nullopt;
    const std::optional<std::string> ctype2 = VANTU_TRY(header.text("CTYPE2"));
    if (!ctype2) return std::nullopt;
    if (!base::trim_white_space(*ctype1).starts_with("RA---TAN") || !base::trim_white_space(*ctype2).starts_with("DEC--TAN")) {
        return std::nullopt;
    }

    std::array<double, 4> reference;  // CRVAL1, CRVAL2, CRPIX1, CRPIX2
    constexpr std::array<std::string_view, 4> reference_keywords{"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2"};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> value = VANTU_TRY(header.number(reference_keywords[i]));
        if (!value) return std::nullopt;
        reference[i] = *value;
    }

    const std::optional<std::array<double, 4>> cd = VANTU_TRY(read_cd_matrix(header));
    if (!cd) return std::nullopt;
    const double det = (*cd)[0] * (*cd)[3] - (*cd)[2] * (*cd)[1];
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(reference[0]) || !std::isfinite(reference[1])) {
        return std::nullopt;
    }

    Wcs wcs;
    wcs.crval = {reference[0], reference[1]};
    wcs.crpix = {reference[2] - 1.0, reference[3] - 1.0};
    wcs.cd = *cd;
    if (ctype1->find("-SIP") != std::string::npos) wcs.sip = VANTU_TRY(read_sip(header));
    return wcs;
}

}  // namespace vantu::core
