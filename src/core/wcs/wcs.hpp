#pragma once

// The astrometric solution value: a gnomonic (TAN) projection with optional SIP polynomial
// distortion, and the pure mappings between 0-indexed pixel centres and sky degrees.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantu::core {

// SIP polynomials sharing one order. Coefficient i of a list belongs to term i of its term
// list (sip_forward_terms for a/b, sip_all_terms for ap/bp). Lists may be shorter than their
// term list, missing coefficients counting as 0; entries beyond it are ignored. Empty ap/bp
// mean there is no inverse polynomial.
struct SipDistortion {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ap;
    std::vector<double> bp;
    std::uint8_t order = 0;
};

// No invariant is enforced: a singular or non-finite CD matrix can be held.
struct Wcs {
    std::array<double, 2> crval{};  // (ra, dec), degrees
    std::array<double, 2> crpix{};  // (x, y), 0-indexed
    std::array<double, 4> cd{};     // CD1_1, CD1_2, CD2_1, CD2_2, degrees per pixel
    std::optional<SipDistortion> sip;
};

// Exponents of u (p) and v (q) of one polynomial term.
struct SipTerm {
    std::uint8_t p;
    std::uint8_t q;
    friend bool operator==(const SipTerm&, const SipTerm&) = default;
};

struct SkyPosition {
    double ra;
    double dec;
};

struct PixelPosition {
    double x;
    double y;
};

// Calls visit(term) for every term of the order: p ascending (outer), q ascending (inner),
// p + q <= order, skipping the constant and linear terms when forward_only.
template <typename Visit>
void for_each_sip_term(std::uint8_t order, bool forward_only, Visit&& visit) {
    for (unsigned p = 0; p <= order; ++p) {
        for (unsigned q = 0; p + q <= order; ++q) {
            if (forward_only && p + q < 2) continue;
            visit(SipTerm{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(q)});
        }
    }
}

// Every pair with p + q <= order: (N+1)(N+2)/2 terms.
std::vector<SipTerm> sip_all_terms(std::uint8_t order);
// The pairs with 2 <= p + q <= order, the terms of the forward A and B sets.
std::vector<SipTerm> sip_forward_terms(std::uint8_t order);

// (sum a_i u^p v^q, sum b_i u^p v^q) over the forward terms.
std::array<double, 2> sip_forward_offset(const SipDistortion& sip, double u, double v);
// (sum ap_i u^p v^q, sum bp_i u^p v^q) over all terms, constant and linear included.
std::array<double, 2> sip_inverse_offset(const SipDistortion& sip, double u, double v);
// False when ap and bp are both empty: the distortion has no inverse polynomial.
bool sip_has_inverse(const SipDistortion& sip);

// Never fails; the right ascension is brought into [0, 360] except at crpix, where crval is
// returned exactly as stored.
SkyPosition wcs_pixel_to_world(const Wcs& wcs, double x, double y);
// None on the far hemisphere (90 degrees or more from crval) and for a singular CD matrix.
// The inverse uses AP/BP when present; a distortion without them is inverted numerically to
// 1e-6 px, and none is given where that does not converge.
std::optional<PixelPosition> wcs_world_to_pixel(const Wcs& wcs, double ra, double dec);

double scale_arcsec_px(const Wcs& wcs);
// Degrees east of north in [-180, 180].
double rotation_deg(const Wcs& wcs);
// True for a negative CD determinant; false for zero or NaN.
bool flipped(const Wcs& wcs);

// Sky positions of the pixels (0, 0), (w-1, 0), (w-1, h-1), (0, h-1), in this order.
std::array<SkyPosition, 4> footprint(const Wcs& wcs, std::uint32_t width, std::uint32_t height);

// A linear Wcs from a field centre, 0-indexed reference pixel, scale in arcsec/px, rotation
// in degrees east of north and parity. Nothing is validated.
Wcs from_center_scale_rotation(SkyPosition center, PixelPosition crpix, double scale_arcsec_px,
                               double rotation_deg, bool flipped);

}  // namespace vantu::core
