#include "core/wcs/wcs_header_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/angle_units.hpp"
#include "base/ascii_case.hpp"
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
    // Many pipelines write the forward sets only; the inverse lists then stay empty, so the
    // mapping inverts the forward polynomial instead of taking zeros for an inverse.
    const std::optional<std::uint8_t> inverse_order = VANTU_TRY(larger_sip_order(header, "AP_ORDER", "BP_ORDER"));

    SipDistortion sip;
    sip.order = std::max(*forward_order, inverse_order.value_or(0));
    const std::vector<SipTerm> forward = sip_forward_terms(sip.order);
    sip.a = VANTU_TRY(sip_coefficients(header, "A", forward, *forward_order));
    sip.b = VANTU_TRY(sip_coefficients(header, "B", forward, *forward_order));
    if (inverse_order) {
        const std::vector<SipTerm> all = sip_all_terms(sip.order);
        sip.ap = VANTU_TRY(sip_coefficients(header, "AP", all, *inverse_order));
        sip.bp = VANTU_TRY(sip_coefficients(header, "BP", all, *inverse_order));
    }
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

using Matrix = std::array<double, 4>;

// CDELT scaling of a PC matrix: CD1_j = CDELT1 PC1_j, CD2_j = CDELT2 PC2_j.
Matrix scaled_pc(const std::array<std::optional<double>, 4>& pc, double cdelt1, double cdelt2) {
    return {cdelt1 * pc[0].value_or(1.0), cdelt1 * pc[1].value_or(0.0), cdelt2 * pc[2].value_or(0.0),
            cdelt2 * pc[3].value_or(1.0)};
}

// Every matrix form must describe the same matrix to this fraction of its largest element.
constexpr double kMatrixFormTolerance = 1e-9;

bool same_matrix(const Matrix& a, const Matrix& b) {
    double largest = 0.0;
    for (const double value : a) largest = std::max(largest, std::abs(value));
    for (std::size_t i = 0; i < 4; ++i)
        if (!(std::abs(a[i] - b[i]) <= kMatrixFormTolerance * largest)) return false;
    return true;
}

// The CD matrix from CD, else CDELT with PC, else CDELT with CROTA2; none without CDELT. The
// pre-standard spellings CD00i00j and PC00i00j count as further forms. Other programs take PC
// over CD when a header holds both, so forms that describe different matrices give none.
HeaderLookupResult<Matrix> read_cd_matrix(HeaderLookup& header, bool declination_first) {
    const auto cd = VANTU_TRY(matrix_keywords(header, {"CD1_1", "CD1_2", "CD2_1", "CD2_2"}));
    const auto old_cd = VANTU_TRY(matrix_keywords(header, {"CD001001", "CD001002", "CD002001", "CD002002"}));
    const auto pc = VANTU_TRY(matrix_keywords(header, {"PC1_1", "PC1_2", "PC2_1", "PC2_2"}));
    const auto old_pc = VANTU_TRY(matrix_keywords(header, {"PC001001", "PC001002", "PC002001", "PC002002"}));
    const std::optional<double> cdelt1 = VANTU_TRY(header.number("CDELT1"));
    const std::optional<double> cdelt2 = VANTU_TRY(header.number("CDELT2"));

    std::vector<Matrix> forms;
    for (const auto* form : {&cd, &old_cd}) {
        if (any_present(*form)) forms.push_back({(*form)[0].value_or(0.0), (*form)[1].value_or(0.0),
                                                 (*form)[2].value_or(0.0), (*form)[3].value_or(0.0)});
    }
    // Beside a CD form an absent CDELT is 1, as other programs read it; alone PC needs both.
    if (forms.empty() && (!cdelt1 || !cdelt2)) return std::nullopt;
    for (const auto* form : {&pc, &old_pc}) {
        if (any_present(*form)) forms.push_back(scaled_pc(*form, cdelt1.value_or(1.0), cdelt2.value_or(1.0)));
    }
    if (!forms.empty()) {
        for (const Matrix& form : forms)
            if (!same_matrix(forms.front(), form)) return std::nullopt;
        return forms.front();
    }

    const double rho = VANTU_TRY(header.number("CROTA2")).value_or(0.0) * base::kDegreesToRadians;
    const double sin_rho = std::sin(rho);
    const double cos_rho = std::cos(rho);
    const Matrix rotated = scaled_pc({cos_rho, -(*cdelt2 / *cdelt1) * sin_rho, (*cdelt1 / *cdelt2) * sin_rho, cos_rho},
                                     *cdelt1, *cdelt2);
    // The rotation pairs each world axis with the pixel axis of its number, so with declination
    // first its pixel columns trade places.
    if (declination_first) return Matrix{rotated[1], rotated[0], rotated[3], rotated[2]};
    return rotated;
}

// Folds the native longitude of the celestial pole into the matrix. The TAN mapping places the
// pole at native longitude 180 degrees; another LONPOLE turns the intermediate coordinates
// (x, y) by d = LONPOLE - 180 into (x cos d + y sin d, y cos d - x sin d). PV1_3, its alias on
// the longitude axis, takes precedence as other programs read it. Without either the pole is at
// 0 degrees for a reference point on the north pole and at 180 degrees elsewhere.
std::expected<Matrix, HeaderLookupStopped> fold_lonpole(HeaderLookup& header, const Matrix& cd, double crval_dec) {
    std::optional<double> lonpole = VANTU_TRY(header.number("PV1_3"));
    if (!lonpole) lonpole = VANTU_TRY(header.number("LONPOLE"));
    const double pole = lonpole.value_or(crval_dec >= 90.0 ? 0.0 : 180.0);
    if (pole == 180.0) return cd;
    const double turn = (pole - 180.0) * base::kDegreesToRadians;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    return Matrix{c * cd[0] + s * cd[2], c * cd[1] + s * cd[3], c * cd[2] - s * cd[0], c * cd[3] - s * cd[1]};
}

// Highest projection parameter index the TPV convention uses.
constexpr int kMaxProjectionParameter = 39;

// PVi_m on either celestial axis but the LONPOLE alias PV1_3: the TPV polynomial of some
// pipelines, which this model cannot represent (a plain TAN axis has no parameters).
std::expected<bool, HeaderLookupStopped> has_projection_parameters(HeaderLookup& header) {
    for (const char axis : {'1', '2'}) {
        for (int m = 0; m <= kMaxProjectionParameter; ++m) {
            if (axis == '1' && m == 3) continue;
            const std::string keyword = std::string("PV") + axis + "_" + std::to_string(m);
            if (VANTU_TRY(header.number(keyword))) return true;
        }
    }
    return false;
}

// Distortions kept in forms other than SIP, which other programs apply over the linear
// keywords: lookup tables in other HDUs (CPDIS, D2IMDIS) and the plate polynomial of
// digitized-survey headers (AMDX1 and on).
std::expected<bool, HeaderLookupStopped> has_other_distortion(HeaderLookup& header) {
    for (const std::string_view keyword : {"CPDIS1", "CPDIS2", "D2IMDIS1", "D2IMDIS2"}) {
        if (VANTU_TRY(header.text(keyword))) return true;
    }
    return VANTU_TRY(header.number("AMDX1")).has_value();
}

// CUNIT1/2 absent or degrees ("deg", "degree" or "degrees" in any letter case); other units
// would scale the whole solution.
std::expected<bool, HeaderLookupStopped> units_are_degrees(HeaderLookup& header) {
    for (const std::string_view keyword : {"CUNIT1", "CUNIT2"}) {
        const std::optional<std::string> unit = VANTU_TRY(header.text(keyword));
        if (!unit) continue;
        const std::string_view name = base::trim_white_space(*unit);
        if (!base::equals_ignoring_ascii_case(name, "deg") && !base::equals_ignoring_ascii_case(name, "degree") &&
            !base::equals_ignoring_ascii_case(name, "degrees"))
            return false;
    }
    return true;
}

// The numbers of a header, each finite when present. Text, a boolean or NaN where a number
// belongs would otherwise pass for an absent keyword, or give a mapping that answers NaN, so
// once one is met the header is refused.
class FiniteNumbers final : public HeaderLookup {
public:
    explicit FiniteNumbers(HeaderLookup& header) : header_(header) {}

    HeaderLookupResult<std::string> text(std::string_view keyword) override { return header_.text(keyword); }

    HeaderLookupResult<double> number(std::string_view keyword) override {
        const std::optional<double> value = VANTU_TRY(header_.number(keyword));
        if (value && !std::isfinite(*value)) {
            malformed_ = true;
            return std::nullopt;
        }
        return value;
    }

    bool malformed() const { return malformed_; }

private:
    HeaderLookup& header_;
    bool malformed_ = false;
};

// A header written declination first, seen as one written right ascension first: the keywords
// of the two world axes (CTYPE, CUNIT, CRVAL, CDELT, CROTA, PV and the rows of CD and PC) trade
// places; those of the pixel axes (CRPIX, the SIP sets) stay.
class SwappedWorldAxes final : public HeaderLookup {
public:
    explicit SwappedWorldAxes(HeaderLookup& header) : header_(header) {}

    HeaderLookupResult<std::string> text(std::string_view keyword) override {
        return header_.text(swapped(keyword));
    }
    HeaderLookupResult<double> number(std::string_view keyword) override { return header_.number(swapped(keyword)); }

private:
    static std::string swapped(std::string_view keyword) {
        std::string name(keyword);
        std::size_t axis = std::string::npos;
        for (const std::string_view prefix : {"CTYPE", "CUNIT", "CRVAL", "CDELT", "CROTA"}) {
            if (name.size() == prefix.size() + 1 && name.starts_with(prefix)) axis = prefix.size();
        }
        const bool matrix = name.starts_with("CD") || name.starts_with("PC");
        if (matrix && name.size() == 5 && name[3] == '_') axis = 2;        // CDi_j, PCi_j
        if (matrix && name.size() == 8 && name[2] == '0') axis = 4;        // CD00i00j, PC00i00j
        if (name.starts_with("PV") && name.size() > 3 && name[3] == '_') axis = 2;  // PVi_m
        if (axis != std::string::npos && (name[axis] == '1' || name[axis] == '2')) {
            name[axis] = name[axis] == '1' ? '2' : '1';
        }
        return name;
    }

    HeaderLookup& header_;
};

// The solution of a header seen with right ascension as axis 1; `ra_type` is its CTYPE, and
// `declination_first` tells that the header itself has declination first.
std::expected<std::optional<Wcs>, HeaderLookupStopped> read_wcs(HeaderLookup& header, const std::string& ra_type,
                                                               bool declination_first) {
    // CRVAL1, CRVAL2, CRPIX1, CRPIX2
    std::array<double, 4> reference;
    constexpr std::array<std::string_view, 4> reference_keywords{"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2"};
    for (std::size_t i = 0; i < 4; ++i) reference[i] = VANTU_TRY(header.number(reference_keywords[i])).value_or(0.0);

    if (!VANTU_TRY(units_are_degrees(header))) return std::nullopt;
    const std::optional<Matrix> cd = VANTU_TRY(read_cd_matrix(header, declination_first));
    if (!cd) return std::nullopt;
    const double det = (*cd)[0] * (*cd)[3] - (*cd)[2] * (*cd)[1];
    if (!std::isfinite(det) || det == 0.0) return std::nullopt;
    const Matrix folded = VANTU_TRY(fold_lonpole(header, *cd, reference[1]));

    Wcs wcs;
    wcs.crval = {reference[0], reference[1]};
    wcs.crpix = {reference[2] - 1.0, reference[3] - 1.0};
    wcs.cd = folded;
    if (ra_type.find("-SIP") != std::string::npos) {
        wcs.sip = VANTU_TRY(read_sip(header));
    } else if (VANTU_TRY(larger_sip_order(header, "A_ORDER", "B_ORDER")).value_or(0) >= 2) {
        return std::nullopt;  // SIP sets that the types do not name: others apply them, the types say not to
    }
    // A SIP distortion takes over from PV terms written beside it, as other programs read such
    // headers; without one, PV terms are a distortion this model lacks.
    if (!wcs.sip && VANTU_TRY(has_projection_parameters(header))) return std::nullopt;
    if (VANTU_TRY(has_other_distortion(header))) return std::nullopt;
    return wcs;
}

}  // namespace

std::expected<std::optional<Wcs>, HeaderLookupStopped> wcs_from_header(HeaderLookup& header) {
    FiniteNumbers numbers(header);
    const std::optional<std::string> ctype1 = VANTU_TRY(numbers.text("CTYPE1"));
    if (!ctype1) return std::nullopt;
    const std::optional<std::string> ctype2 = VANTU_TRY(numbers.text("CTYPE2"));
    if (!ctype2) return std::nullopt;
    const std::string_view type1 = base::trim_white_space(*ctype1);
    const std::string_view type2 = base::trim_white_space(*ctype2);

    std::optional<Wcs> wcs;
    if (type1.starts_with("RA---TAN") && type2.starts_with("DEC--TAN")) {
        wcs = VANTU_TRY(read_wcs(numbers, *ctype1, false));
    } else if (type1.starts_with("DEC--TAN") && type2.starts_with("RA---TAN")) {
        SwappedWorldAxes swapped(numbers);
        wcs = VANTU_TRY(read_wcs(swapped, *ctype2, true));
    }
    if (numbers.malformed()) return std::nullopt;
    return wcs;
}

}  // namespace vantu::core
