/*
 * Maps pixels to sky and back through a tangent-plane projection with optional SIP distortion.
 * Going out, the offset from crpix is distorted, turned into degrees by the CD matrix and lifted
 * off the plane touching the sky at crval. Coming back reverses these steps, undoing the
 * distortion by the inverse polynomial if there is one and by Newton's method otherwise. The
 * polynomial sums walk for_each_sip_term, whose visiting order ties a coefficient's index to its
 * term.
 */
#include "core/wcs/wcs.hpp"

#include <cmath>
#include <cstddef>

#include "base/angle_units.hpp"

namespace vantu::core {
namespace {

constexpr double kDegToRad = base::kDegreesToRadians;
constexpr double kRadToDeg = base::kRadiansToDegrees;

double coefficient(const std::vector<double>& list, std::size_t i) { return i < list.size() ? list[i] : 0.0; }

// Two power calls per term into two running sums; allocates nothing.
std::array<double, 2> sip_offset(std::uint8_t order, bool forward_only, const std::vector<double>& first,
                                 const std::vector<double>& second, double u, double v) {
    double f = 0.0;
    double g = 0.0;
    // Counts visited terms only, so index 0 is the first forward term when forward_only. For order
    // 2 those terms are v^2, uv, u^2, and first[1] multiplies uv.
    std::size_t i = 0;
    for_each_sip_term(order, forward_only, [&](SipTerm term) {
        const double t = std::pow(u, static_cast<double>(term.p)) * std::pow(v, static_cast<double>(term.q));
        f += coefficient(first, i) * t;
        g += coefficient(second, i) * t;
        ++i;
    });
    return {f, g};
}

// The forward offset (f, g) at (u, v) with its partial derivatives, for Newton steps.
struct ForwardOffsetSlope {
    double f = 0.0, g = 0.0;
    double f_u = 0.0, f_v = 0.0, g_u = 0.0, g_v = 0.0;
};

ForwardOffsetSlope forward_offset_slope(const SipDistortion& sip, double u, double v) {
    ForwardOffsetSlope out;
    std::size_t i = 0;
    for_each_sip_term(sip.order, true, [&](SipTerm term) {
        const double p = term.p;
        const double q = term.q;
        const double u_p = std::pow(u, p);
        const double v_q = std::pow(v, q);
        // Without the zero test, p = 0 at u = 0 would give 0 times pow(0, -1), which is 0 times
        // infinity and so NaN.
        const double d_u = term.p == 0 ? 0.0 : p * std::pow(u, p - 1.0) * v_q;
        const double d_v = term.q == 0 ? 0.0 : q * u_p * std::pow(v, q - 1.0);
        const double a = coefficient(sip.a, i);
        const double b = coefficient(sip.b, i);
        out.f += a * u_p * v_q;
        out.g += b * u_p * v_q;
        out.f_u += a * d_u;
        out.f_v += a * d_v;
        out.g_u += b * d_u;
        out.g_v += b * d_v;
        ++i;
    });
    return out;
}

constexpr double kInverseTolerancePx = 1e-6;
constexpr int kInverseMaxSteps = 50;

// The offset (u, v) whose forward distortion lands on the linear offset (target_u, target_v),
// by Newton's method from the linear offset; none when it does not come within the tolerance.
std::optional<std::array<double, 2>> invert_sip_forward(const SipDistortion& sip, double target_u,
                                                        double target_v) {
    double u = target_u;
    double v = target_v;
    for (int step = 0; step < kInverseMaxSteps; ++step) {
        const ForwardOffsetSlope at = forward_offset_slope(sip, u, v);
        const double miss_u = u + at.f - target_u;
        const double miss_v = v + at.g - target_v;
        // Tested before stepping, so a start that already fits comes back unchanged. The result of
        // the last step is not tested and counts as not converged.
        if (std::hypot(miss_u, miss_v) <= kInverseTolerancePx) return std::array<double, 2>{u, v};
        // The Jacobian of (u + f, v + g); the 1 on the diagonal comes from u and v themselves. The
        // update below solves the 2 x 2 system by Cramer's rule.
        const double j_uu = 1.0 + at.f_u;
        const double j_vv = 1.0 + at.g_v;
        const double det = j_uu * j_vv - at.f_v * at.g_u;
        if (!std::isfinite(det) || det == 0.0) return std::nullopt;
        u -= (j_vv * miss_u - at.f_v * miss_v) / det;
        v -= (j_uu * miss_v - at.g_u * miss_u) / det;
    }
    return std::nullopt;
}

std::vector<SipTerm> collect_terms(std::uint8_t order, bool forward_only) {
    std::vector<SipTerm> terms;
    for_each_sip_term(order, forward_only, [&](SipTerm term) { terms.push_back(term); });
    return terms;
}

}  // namespace

std::vector<SipTerm> sip_all_terms(std::uint8_t order) { return collect_terms(order, false); }
std::vector<SipTerm> sip_forward_terms(std::uint8_t order) { return collect_terms(order, true); }

std::array<double, 2> sip_forward_offset(const SipDistortion& sip, double u, double v) {
    return sip_offset(sip.order, true, sip.a, sip.b, u, v);
}

std::array<double, 2> sip_inverse_offset(const SipDistortion& sip, double u, double v) {
    return sip_offset(sip.order, false, sip.ap, sip.bp, u, v);
}

bool sip_has_inverse(const SipDistortion& sip) { return !sip.ap.empty() || !sip.bp.empty(); }

SkyPosition wcs_pixel_to_world(const Wcs& wcs, double x, double y) {
    double u = x - wcs.crpix[0];
    double v = y - wcs.crpix[1];
    if (wcs.sip) {
        const auto [f, g] = sip_forward_offset(*wcs.sip, u, v);
        u += f;
        v += g;
    }
    const auto& cd = wcs.cd;
    const double xi = (cd[0] * u + cd[1] * v) * kDegToRad;
    const double eta = (cd[2] * u + cd[3] * v) * kDegToRad;
    const double r2 = xi * xi + eta * eta;
    // At the tangent point r is 0, and the division by r below would be 0/0.
    if (r2 == 0.0) return {wcs.crval[0], wcs.crval[1]};

    const double r = std::sqrt(r2);
    const double alpha0 = wcs.crval[0] * kDegToRad;
    const double delta0 = wcs.crval[1] * kDegToRad;
    const double c = std::atan(r);
    const double sin_c = std::sin(c);
    const double cos_c = std::cos(c);
    const double sin_d0 = std::sin(delta0);
    const double cos_d0 = std::cos(delta0);
    const double delta = std::asin(cos_c * sin_d0 + eta * sin_c * cos_d0 / r);
    // Both arguments carry the same positive factor r, which leaves the angle unchanged, and atan2
    // keeps the quadrant for fields around a pole.
    const double alpha = alpha0 + std::atan2(xi * sin_c, r * cos_d0 * cos_c - eta * sin_d0 * sin_c);

    // fmod keeps the sign of its argument: -10 stays -10 and is raised to 350. A tiny negative
    // such as -1e-20 rounds to exactly 360 in the addition.
    double ra = std::fmod(alpha * kRadToDeg, 360.0);
    if (ra < 0.0) ra += 360.0;
    return {ra, delta * kRadToDeg};
}

std::optional<PixelPosition> wcs_world_to_pixel(const Wcs& wcs, double ra, double dec) {
    const double alpha = ra * kDegToRad;
    const double delta = dec * kDegToRad;
    const double alpha0 = wcs.crval[0] * kDegToRad;
    const double delta0 = wcs.crval[1] * kDegToRad;
    const double d_alpha = alpha - alpha0;
    const double cos_d = std::cos(delta);
    const double sin_d = std::sin(delta);
    const double cos_d0 = std::cos(delta0);
    const double sin_d0 = std::sin(delta0);
    const double cos_da = std::cos(d_alpha);
    // Cosine of the angular distance from the tangent point; a NaN passes on.
    const double distance_cos = cos_d * cos_d0 * cos_da + sin_d * sin_d0;
    // The projection divides by this cosine. Beyond 90 degrees it is negative, and a point behind
    // the tangent plane would land on a pixel as if it lay in front.
    if (distance_cos <= 1e-9) return std::nullopt;
    const auto& cd = wcs.cd;
    const double det = cd[0] * cd[3] - cd[2] * cd[1];
    if (det == 0.0) return std::nullopt;

    const double xi = cos_d * std::sin(d_alpha) / distance_cos * kRadToDeg;
    const double eta = (sin_d * cos_d0 - cos_d * sin_d0 * cos_da) / distance_cos * kRadToDeg;
    double u = (cd[3] * xi - cd[1] * eta) / det;
    double v = (cd[0] * eta - cd[2] * xi) / det;
    // One non-empty list is enough to choose the polynomial; the other axis then gets a correction
    // of 0. Without either list, a non-finite offset skips Newton's method and is returned as a
    // non-finite pixel, not as none.
    if (wcs.sip && sip_has_inverse(*wcs.sip)) {
        const auto [f, g] = sip_inverse_offset(*wcs.sip, u, v);
        u += f;
        v += g;
    } else if (wcs.sip && std::isfinite(u) && std::isfinite(v)) {
        const auto inverted = invert_sip_forward(*wcs.sip, u, v);
        if (!inverted) return std::nullopt;
        u = (*inverted)[0];
        v = (*inverted)[1];
    }
    return PixelPosition{wcs.crpix[0] + u, wcs.crpix[1] + v};
}

double scale_arcsec_px(const Wcs& wcs) {
    const auto& cd = wcs.cd;
    // The determinant's size is the sky area of one pixel, so its root is the side of an equal
    // square. Perpendicular axes of 0.001 degrees each give 3.6 arcsec.
    return std::sqrt(std::abs(cd[0] * cd[3] - cd[1] * cd[2])) * 3600.0;
}

// Reads only the y column of the matrix, (s sin t, -s cos t) as built by
// from_center_scale_rotation. Parity does not touch that column, so a flipped image gives the same
// angle.
double rotation_deg(const Wcs& wcs) { return std::atan2(wcs.cd[1], -wcs.cd[3]) * kRadToDeg; }

bool flipped(const Wcs& wcs) { return wcs.cd[1] * wcs.cd[2] > wcs.cd[0] * wcs.cd[3]; }

std::array<SkyPosition, 4> footprint(const Wcs& wcs, std::uint32_t width, std::uint32_t height) {
    const double right = static_cast<double>(width) - 1.0;
    const double bottom = static_cast<double>(height) - 1.0;
    return {wcs_pixel_to_world(wcs, 0.0, 0.0), wcs_pixel_to_world(wcs, right, 0.0),
            wcs_pixel_to_world(wcs, right, bottom), wcs_pixel_to_world(wcs, 0.0, bottom)};
}

Wcs from_center_scale_rotation(SkyPosition center, PixelPosition crpix, double scale_arcsec_px,
                               double rotation_deg, bool flipped) {
    const double s = scale_arcsec_px / 3600.0;
    const double t = rotation_deg * kDegToRad;
    // Parity changes the sign of the x column alone. Unflipped at rotation 0, both diagonal
    // entries are -s: right ascension falls as x grows and declination falls as y grows, so north
    // is up with row 0 at the top.
    const double a = flipped ? s : -s;
    Wcs wcs;
    wcs.crval = {center.ra, center.dec};
    wcs.crpix = {crpix.x, crpix.y};
    wcs.cd = {a * std::cos(t), s * std::sin(t), a * std::sin(t), -s * std::cos(t)};
    return wcs;
}

}  // namespace vantu::core
