/*
 * Turns one set of mean elements into the constants the propagator needs, after refusing elements
 * outside the model's domain. The near-earth quantities come first: the mean motion without the
 * Kozai correction, the drag coefficients and the secular rates. Periods of 225 minutes or more
 * then pass through two further steps, the lunar and solar terms and after them the secular rates
 * with any resonance terms. Both steps read fields of the model filled in earlier, so the order of
 * the derivation matters, and fields that do not apply to an orbit keep their zero defaults.
 */
#include "satellites/toolkit/sgp4_model.hpp"

#include <cmath>

#include "satellites/toolkit/kernel_trig.hpp"
#include "satellites/toolkit/sgp4_constants.hpp"

namespace vantu::satellites::toolkit {

namespace {

using namespace wgs72;

// Days from 1949-12-31 00:00 UTC (the day count the report starts from) to 1970-01-01.
constexpr double days_1949_to_1970 = 7306.0;

// Greenwich mean sidereal time (IAU 1982) of a UT1 Julian date, radians in [0, 2 pi).
double greenwich_sidereal_time(double julian_date) {
    // Julian centuries from 2000-01-01 12:00, the zero point of the polynomial.
    const double tut1 = (julian_date - 2451545.0) / 36525.0;
    // The result is in seconds of time. The 876600 hours are one century of whole days (36525 *
    // 24), which makes the linear term whole turns plus the slow sidereal gain.
    double seconds = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                     (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;
    // 240 seconds of time make one degree. At tut1 = 0 the 67310.54841 seconds become 280.46
    // degrees, or 4.895 radians.
    double angle = std::fmod(seconds * (pi / 180.0) / 240.0, two_pi);
    // fmod keeps the sign of its argument, so dates before 2000 can arrive here negative; -1.0
    // becomes 5.283.
    if (angle < 0.0) angle += two_pi;
    return angle;
}

// The lunar and solar terms at epoch (the report's dscom), only what the model keeps and
// what the resonance set-up reads.
struct LunarSolarCommon {
    // Copies of the orbit's own values, so that the resonance set-up works from the same numbers
    // as the terms below.
    double sinim, cosim, emsq, em, nm;
    // When the set-up returns, the plain s and z fields hold the Moon's values and those with a
    // doubled or prefixed s (ss, sz) the Sun's.
    double s1, s2, s3, s4, s5, ss1, ss2, ss3, ss4, ss5;
    double sz1, sz3, sz11, sz13, sz21, sz23, sz31, sz33;
    double z1, z3, z11, z13, z21, z23, z31, z33;
};

// Needs ecco, nodeo, no_unkozai, sinio and cosio already set in the model. It writes the periodic
// coefficients and the two phase angles there, and returns the intermediate values that the
// secular rates are built from.
LunarSolarCommon lunar_solar_common(double epoch, const trig::SineCosine& perigee, Sgp4Model& m) {
    constexpr double zes = 0.01675, zel = 0.05490, c1ss = 2.9864797e-6, c1l = 4.7968065e-7;
    constexpr double zsinis = 0.39785416, zcosis = 0.91744867, zcosgs = 0.1945905, zsings = -0.98088458;

    LunarSolarCommon c{};
    c.nm = m.no_unkozai;
    c.em = m.ecco;
    const trig::SineCosine node = trig::sine_cosine(m.nodeo);
    const double snodm = node.sine, cnodm = node.cosine;
    const double sinomm = perigee.sine, cosomm = perigee.cosine;
    c.sinim = m.sinio;
    c.cosim = m.cosio;
    c.emsq = c.em * c.em;
    const double betasq = 1.0 - c.emsq;
    const double rtemsq = std::sqrt(betasq);

    // Days from 1899-12-31 12:00, the origin of the lunar and solar angle polynomials below.
    const double day = epoch + 18261.5;
    const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * day, two_pi);
    const trig::SineCosine lunar_node = trig::sine_cosine(xnodce);
    const double stem = lunar_node.sine, ctem = lunar_node.cosine;
    // Cosine of the tilt of the Moon's orbit to the equator, which swings with the lunar node. It
    // stays between about 0.878 and 0.949, so the sine stays between about 0.314 and 0.479 and the
    // divisions by it never meet zero.
    const double zcosil = 0.91375164 - 0.03568096 * ctem;
    const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
    const double zsinhl = 0.089683511 * stem / zsinil;
    const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
    const double gam = 5.8351514 + 0.0019443680 * day;
    double zx = 0.39785416 * stem / zsinil;
    const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
    // The two-argument form keeps the quadrant, which the quotient alone would lose.
    zx = trig::atan2(zx, zy);
    zx = gam + zx - xnodce;
    const trig::SineCosine lunar_perigee = trig::sine_cosine(zx);
    const double zcosgl = lunar_perigee.cosine, zsingl = lunar_perigee.sine;

    // First the Sun, then the Moon.
    double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis;
    // The Sun's node is the zero direction, so the satellite's own node serves unchanged as the
    // angle between the two.
    double zcosh = cnodm, zsinh = snodm, cc = c1ss;
    const double xnoi = 1.0 / c.nm;
    double s6 = 0, s7 = 0, ss6 = 0, ss7 = 0, z2 = 0, z12 = 0, z22 = 0, z32 = 0;
    double sz2 = 0, sz12 = 0, sz22 = 0, sz32 = 0;
    // Both passes run the same formulas and write the same variables; only the direction cosines
    // and the strength cc differ.
    for (int body = 0; body < 2; ++body) {
        const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
        const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
        const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
        const double a8 = zsing * zsini;
        const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
        const double a10 = zcosg * zsini;
        const double a2 = c.cosim * a7 + c.sinim * a8;
        const double a4 = c.cosim * a9 + c.sinim * a10;
        const double a5 = -c.sinim * a7 + c.cosim * a8;
        const double a6 = -c.sinim * a9 + c.cosim * a10;

        // Turns the in-plane components by the argument of perigee: x1 and x3 come from a1 and a2,
        // x2 and x4 from a3 and a4.
        const double x1 = a1 * cosomm + a2 * sinomm;
        const double x2 = a3 * cosomm + a4 * sinomm;
        const double x3 = -a1 * sinomm + a2 * cosomm;
        const double x4 = -a3 * sinomm + a4 * cosomm;
        const double x5 = a5 * sinomm;
        const double x6 = a6 * sinomm;
        const double x7 = a5 * cosomm;
        const double x8 = a6 * cosomm;

        // z31, z32 and z33 come first because z1, z2 and z3 take them in twice, here with emsq and
        // again below with betasq.
        c.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
        z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
        c.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
        c.z1 = 3.0 * (a1 * a1 + a2 * a2) + c.z31 * c.emsq;
        z2 = 6.0 * (a1 * a3 + a2 * a4) + z32 * c.emsq;
        c.z3 = 3.0 * (a3 * a3 + a4 * a4) + c.z33 * c.emsq;
        c.z11 = -6.0 * a1 * a5 + c.emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
        z12 = -6.0 * (a1 * a6 + a3 * a5) + c.emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
        c.z13 = -6.0 * a3 * a6 + c.emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
        c.z21 = 6.0 * a2 * a5 + c.emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
        z22 = 6.0 * (a4 * a5 + a2 * a6) + c.emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
        c.z23 = 6.0 * a4 * a6 + c.emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
        // Doubles the sum formed above and adds the betasq part, so z1 ends as 6 (a1² + a2²) + (2
        // emsq + betasq) z31.
        c.z1 = c.z1 + c.z1 + betasq * c.z31;
        z2 = z2 + z2 + betasq * z32;
        c.z3 = c.z3 + c.z3 + betasq * c.z33;
        // Each of s2, s4 and s1 builds on an earlier one: s3 gives s2 and s4, and s4 gives s1. A
        // circular orbit makes s1 zero, and with it the coefficients derived from it.
        c.s3 = cc * xnoi;
        c.s2 = -0.5 * c.s3 / rtemsq;
        c.s4 = c.s3 * rtemsq;
        c.s1 = -15.0 * c.em * c.s4;
        c.s5 = x1 * x3 + x2 * x4;
        s6 = x2 * x3 + x1 * x4;
        s7 = x2 * x4 - x1 * x3;

        // Saves the Sun's results before the second pass overwrites them, then loads the Moon's
        // geometry and strength.
        if (body == 0) {
            c.ss1 = c.s1, c.ss2 = c.s2, c.ss3 = c.s3, c.ss4 = c.s4, c.ss5 = c.s5, ss6 = s6, ss7 = s7;
            c.sz1 = c.z1, sz2 = z2, c.sz3 = c.z3, c.sz11 = c.z11, sz12 = z12, c.sz13 = c.z13;
            c.sz21 = c.z21, sz22 = z22, c.sz23 = c.z23, c.sz31 = c.z31, sz32 = z32, c.sz33 = c.z33;
            zcosg = zcosgl;
            zsing = zsingl;
            zcosi = zcosil;
            zsini = zsinil;
            // Cosine and sine of the satellite's node less the lunar node, by the angle-difference
            // identities, with no further trigonometric call.
            zcosh = zcoshl * cnodm + zsinhl * snodm;
            zsinh = snodm * zcoshl - cnodm * zsinhl;
            cc = c1l;
        }
    }

    // Phase angles of the Moon and the Sun at epoch. fmod leaves them within one turn of zero on
    // either side, so they may be negative.
    m.zmol = std::fmod(4.7199672 + 0.22997150 * day - gam, two_pi);
    m.zmos = std::fmod(6.2565837 + 0.017201977 * day, two_pi);

    // Solar periodic coefficients, from the values saved after the first pass.
    m.se2 = 2.0 * c.ss1 * ss6;
    m.se3 = 2.0 * c.ss1 * ss7;
    m.si2 = 2.0 * c.ss2 * sz12;
    m.si3 = 2.0 * c.ss2 * (c.sz13 - c.sz11);
    m.sl2 = -2.0 * c.ss3 * sz2;
    m.sl3 = -2.0 * c.ss3 * (c.sz3 - c.sz1);
    m.sl4 = -2.0 * c.ss3 * (-21.0 - 9.0 * c.emsq) * zes;
    m.sgh2 = 2.0 * c.ss4 * sz32;
    m.sgh3 = 2.0 * c.ss4 * (c.sz33 - c.sz31);
    m.sgh4 = -18.0 * c.ss4 * zes;
    m.sh2 = -2.0 * c.ss2 * sz22;
    m.sh3 = -2.0 * c.ss2 * (c.sz23 - c.sz21);

    // The same formulas for the Moon, from what the second pass left behind, with zel in place of
    // zes.
    m.ee2 = 2.0 * c.s1 * s6;
    m.e3 = 2.0 * c.s1 * s7;
    m.xi2 = 2.0 * c.s2 * z12;
    m.xi3 = 2.0 * c.s2 * (c.z13 - c.z11);
    m.xl2 = -2.0 * c.s3 * z2;
    m.xl3 = -2.0 * c.s3 * (c.z3 - c.z1);
    m.xl4 = -2.0 * c.s3 * (-21.0 - 9.0 * c.emsq) * zel;
    m.xgh2 = 2.0 * c.s4 * z32;
    m.xgh3 = 2.0 * c.s4 * (c.z33 - c.z31);
    m.xgh4 = -18.0 * c.s4 * zel;
    m.xh2 = -2.0 * c.s2 * z22;
    m.xh3 = -2.0 * c.s2 * (c.z23 - c.z21);
    return c;
}

// Secular lunar-solar rates and the resonance terms (the report's dsinit at epoch).
void deep_space_rates(const LunarSolarCommon& c, double eccsq, double xpidot, Sgp4Model& m) {
    constexpr double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7;
    constexpr double root22 = 1.7891679e-6, root44 = 7.3636953e-9, root54 = 2.1765803e-9;
    constexpr double rptim = 4.37526908801129966e-3;  // Earth rotation, radians per minute
    constexpr double root32 = 3.7393792e-7, root52 = 1.1428639e-7;
    constexpr double znl = 1.5835218e-4, zns = 1.19459e-5;

    const double nm = c.nm, sinim = c.sinim, cosim = c.cosim, emsq = c.emsq;
    // The limits are mean motions in radians per minute. The first pair spans periods of 1200 to
    // 1800 minutes, the second about 680 to 761 minutes and only with an eccentricity of 0.5 or
    // more. A period of 1436 minutes gives 0.004376 and is therefore synchronous. The ranges do
    // not overlap, so the order of the tests is immaterial.
    m.irez = Resonance::none;
    if (nm < 0.0052359877 && nm > 0.0034906585) m.irez = Resonance::synchronous;
    if (nm >= 8.26e-3 && nm <= 9.24e-3 && c.em >= 0.5) m.irez = Resonance::half_day;

    // True within 3 degrees of inclination 0 or 180, where the division by the sine of the
    // inclination would inflate the node rates. The node terms are dropped there instead.
    const bool polar_node_fix = m.inclo < 5.2359877e-2 || m.inclo > pi - 5.2359877e-2;
    const double ses = c.ss1 * zns * c.ss5;
    const double sis = c.ss2 * zns * (c.sz11 + c.sz13);
    const double sls = -zns * c.ss3 * (c.sz1 + c.sz3 - 14.0 - 6.0 * emsq);
    const double sghs = c.ss4 * zns * (c.sz31 + c.sz33 - 6.0);
    double shs = -zns * c.ss2 * (c.sz21 + c.sz23);
    if (polar_node_fix) shs = 0.0;
    // The limit above has already zeroed the numerator for an equatorial orbit; this test keeps 0
    // / 0 from producing a NaN.
    if (sinim != 0.0) shs = shs / sinim;
    // The part of the node's motion that lies along the orbit is taken out of the perigee rate.
    const double sgs = sghs - cosim * shs;

    // Each rate is the solar share plus the lunar one.
    m.dedt = ses + c.s1 * znl * c.s5;
    m.didt = sis + c.s2 * znl * (c.z11 + c.z13);
    m.dmdt = sls - znl * c.s3 * (c.z1 + c.z3 - 14.0 - 6.0 * emsq);
    const double sghl = c.s4 * znl * (c.z31 + c.z33 - 6.0);
    double shll = -znl * c.s2 * (c.z21 + c.z23);
    if (polar_node_fix) shll = 0.0;
    m.domdt = sgs + sghl;
    m.dnodt = shs;
    // shll, unlike shs, has not been divided by the sine yet, so both uses divide here.
    if (sinim != 0.0) {
        m.domdt = m.domdt - cosim / sinim * shll;
        m.dnodt = m.dnodt + shll / sinim;
    }
    // Without a resonance the remaining coefficients, xlamo and xfact keep their zero defaults.
    if (m.irez == Resonance::none) return;

    // The sidereal time is already below a turn, where fmod would return it unchanged.
    const double theta = m.gsto < two_pi ? m.gsto : std::fmod(m.gsto, two_pi);
    // The reciprocal of the semi-major axis in Earth radii, since the axis is (xke / nm)^(2/3).
    const double aonv = std::pow(nm / xke, x2o3);
    if (m.irez == Resonance::half_day) {
        const double cosisq = cosim * cosim;
        const double em = m.ecco;
        const double emsq2 = eccsq;
        const double eoc = em * emsq2;
        // The g values are polynomials in the eccentricity, fitted in pieces that roughly meet: at
        // 0.65 the two forms of g211 give 1.888 and 1.891. The break points differ. An
        // eccentricity of 0.70 takes the upper set for g211 to g422, the quadratic for g520 (not
        // above 0.715) and the upper set for g521, g532 and g533 (not below 0.7).
        const double g201 = -0.306 - (em - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        if (em <= 0.65) {
            g211 = 3.616 - 13.2470 * em + 16.2900 * emsq2;
            g310 = -19.302 + 117.3900 * em - 228.4190 * emsq2 + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * em - 214.6334 * emsq2 + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * em - 471.0940 * emsq2 + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * em - 1629.014 * emsq2 + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * em - 5740.032 * emsq2 + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * em - 508.738 * emsq2 + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * em - 2415.925 * emsq2 + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * em - 2366.899 * emsq2 + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * em - 7193.992 * emsq2 + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * em - 24462.770 * emsq2 + 12422.520 * eoc;
            if (em > 0.715)
                g520 = -5149.66 + 29936.92 * em - 54087.36 * emsq2 + 31324.56 * eoc;
            else
                g520 = 1464.74 - 4664.75 * em + 3763.64 * emsq2;
        }
        if (em < 0.7) {
            g533 = -919.22770 + 4988.6100 * em - 9064.7700 * emsq2 + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * em - 8491.4146 * emsq2 + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * em - 8624.7700 * emsq2 + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * em - 229838.20 * emsq2 + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * em - 309468.16 * emsq2 + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * em - 242699.48 * emsq2 + 115605.82 * eoc;
        }
        // The f values depend on the inclination alone.
        const double sini2 = sinim * sinim;
        const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
        const double f221 = 1.5 * sini2;
        const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
        const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
        const double f441 = 35.0 * sini2 * f220;
        const double f442 = 39.3750 * sini2 * sini2;
        const double f522 = 9.84375 * sinim *
                            (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) + 0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
        const double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                                     6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
        const double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
        const double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
        const double xno2 = nm * nm;
        const double ainv2 = aonv * aonv;
        // temp1 gains one more factor of aonv before each new group, so the d22 terms carry its
        // square, d32 the cube, d44 the fourth power and d52 and d54 the fifth. The statements
        // cannot be reordered without changing those powers.
        double temp1 = 3.0 * xno2 * ainv2;
        double temp = temp1 * root22;
        m.d2201 = temp * f220 * g201;
        m.d2211 = temp * f221 * g211;
        temp1 = temp1 * aonv;
        temp = temp1 * root32;
        m.d3210 = temp * f321 * g310;
        m.d3222 = temp * f322 * g322;
        temp1 = temp1 * aonv;
        temp = 2.0 * temp1 * root44;
        m.d4410 = temp * f441 * g410;
        m.d4422 = temp * f442 * g422;
        temp1 = temp1 * aonv;
        temp = temp1 * root52;
        m.d5220 = temp * f522 * g520;
        m.d5232 = temp * f523 * g532;
        temp = 2.0 * temp1 * root54;
        m.d5421 = temp * f542 * g521;
        m.d5433 = temp * f543 * g533;
        // The resonance angle at epoch, the mean anomaly plus twice the node less twice the
        // sidereal angle.
        m.xlamo = std::fmod(m.mo + m.nodeo + m.nodeo - theta - theta, two_pi);
        // The rate of that angle with the mean motion taken out. mdot already contains no_unkozai,
        // hence the subtraction at the end.
        m.xfact = m.mdot + m.dmdt + 2.0 * (m.nodedot + m.dnodt - rptim) - m.no_unkozai;
    } else {
        const double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
        const double g310 = 1.0 + 2.0 * emsq;
        const double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
        const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
        const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
        double f330 = 1.0 + cosim;
        f330 = 1.875 * f330 * f330 * f330;
        // This local is the common factor of the three terms, not the model's del1, which is set
        // last from it. del2 carries the square of aonv, del3 and del1 the cube.
        double del1 = 3.0 * nm * nm * aonv * aonv;
        m.del2 = 2.0 * del1 * f220 * g200 * q22;
        m.del3 = 3.0 * del1 * f330 * g300 * q33 * aonv;
        m.del1 = del1 * f311 * g310 * q31 * aonv;
        // Here the angle is the mean anomaly plus node plus perigee less one sidereal angle, and
        // xfact is its rate without the mean motion; xpidot supplies the perigee and node rates
        // together.
        m.xlamo = std::fmod(m.mo + m.nodeo + m.argpo - theta, two_pi);
        m.xfact = m.mdot + xpidot - rptim + m.dmdt + m.domdt + m.dnodt - m.no_unkozai;
    }
}

// The epoch is an integer and needs no test. For the angles and the drag term this is the sole
// check, as the caller tests no range for them.
bool all_finite(const MeanElements& e) {
    return std::isfinite(e.bstar) && std::isfinite(e.inclination) && std::isfinite(e.right_ascension) &&
           std::isfinite(e.eccentricity) && std::isfinite(e.argument_of_perigee) && std::isfinite(e.mean_anomaly) &&
           std::isfinite(e.mean_motion);
}

// The model of elements that passed the checks, into a value-initialised model.
void derive_model(const MeanElements& elements, Sgp4Model& m) {
    m.epoch_utc_us = elements.epoch_utc_us;
    m.bstar = elements.bstar;
    m.ecco = elements.eccentricity;
    m.argpo = elements.argument_of_perigee;
    m.inclo = elements.inclination;
    m.mo = elements.mean_anomaly;
    m.nodeo = elements.right_ascension;
    // Microseconds to days, then moved to the 1949 origin. 2000-01-01 12:00 is 10957.5 days after
    // 1970 and becomes 18263.5; adding 2433281.5 below gives the Julian date 2451545.0.
    const double epoch = static_cast<double>(elements.epoch_utc_us) / 86400e6 + days_1949_to_1970;

    constexpr double temp4 = 1.5e-12;
    const double ss = 78.0 / radius_km + 1.0;
    const double qzms2ttemp = (120.0 - 78.0) / radius_km;
    const double qzms2t = qzms2ttemp * qzms2ttemp * qzms2ttemp * qzms2ttemp;

    // Un-Kozai the mean motion and derive the epoch quantities.
    const double eccsq = m.ecco * m.ecco;
    const double omeosq = 1.0 - eccsq;
    const double rteosq = std::sqrt(omeosq);
    const trig::SineCosine inclination = trig::sine_cosine(m.inclo);
    m.sinio = inclination.sine;
    m.cosio = inclination.cosine;
    const double cosio = inclination.cosine;
    const double cosio2 = cosio * cosio;
    // A first semi-major axis from the Kozai mean motion, refined once through del; del is then
    // recomputed at the refined axis to give the final motion. The division needs the positive
    // mean motion checked by the caller.
    const double ak = std::pow(xke / elements.mean_motion, x2o3);
    const double d1 = 0.75 * j2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
    double del = d1 / (ak * ak);
    const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
    del = d1 / (adel * adel);
    m.no_unkozai = elements.mean_motion / (1.0 + del);
    const double ao = std::pow(xke / m.no_unkozai, x2o3);
    m.semi_major_axis = ao;
    const double sinio = inclination.sine;
    const double po = ao * omeosq;
    const double con42 = 1.0 - 5.0 * cosio2;
    // Equals 3 cosio2 - 1.
    m.con41 = -con42 - cosio2 - cosio2;
    const double posq = po * po;
    // Perigee distance from the Earth's centre, in Earth radii.
    const double rp = ao * (1.0 - m.ecco);
    m.gsto = greenwich_sidereal_time(epoch + 2433281.5);

    // A perigee below 220 km uses the shortened drag model, without the higher-order terms derived
    // at the end.
    m.isimp = rp < 220.0 / radius_km + 1.0;
    double sfour = ss;
    double qzms24 = qzms2t;
    const double perige = (rp - 1.0) * radius_km;
    // Low perigees lower the height parameter of the drag fit from its usual 78 km. A perigee of
    // 120 km gives 42 km, one of 90 km the floor of 20 km. The pieces join without a jump: 156 -
    // 78 = 78 and 98 - 78 = 20.
    if (perige < 156.0) {
        sfour = perige - 78.0;
        if (perige < 98.0) sfour = 20.0;
        qzms24 = std::pow((120.0 - sfour) / radius_km, 4.0);
        // sfour is in kilometres until here, as qzms24 needs it, and from here on a distance from
        // the Earth's centre in Earth radii.
        sfour = sfour / radius_km + 1.0;
    }
    const double pinvsq = 1.0 / posq;
    const double tsi = 1.0 / (ao - sfour);
    m.eta = ao * m.ecco * tsi;
    const double etasq = m.eta * m.eta;
    const double eeta = m.ecco * m.eta;
    // The absolute value keeps the 3.5 power below real if eta exceeds 1.
    const double psisq = std::fabs(1.0 - etasq);
    const double coef = qzms24 * std::pow(tsi, 4.0);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double cc2 = coef1 * m.no_unkozai *
                       (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                        0.375 * j2 * tsi / psisq * m.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
    // The drag terms scale with bstar through cc1, so a zero bstar also zeroes t2cof and nodecf.
    m.cc1 = m.bstar * cc2;
    double cc3 = 0.0;
    // Divides by the eccentricity, so near-circular orbits keep zero here and thus in omgcof.
    // xmcof below has the same limit, since eeta also vanishes with the eccentricity.
    if (m.ecco > 1.0e-4) cc3 = -2.0 * coef * tsi * j3oj2 * m.no_unkozai * sinio / m.ecco;
    m.x1mth2 = 1.0 - cosio2;
    const trig::SineCosine perigee = trig::sine_cosine(m.argpo);
    m.cc4 = 2.0 * m.no_unkozai * coef1 * ao * omeosq *
            (m.eta * (2.0 + 0.5 * etasq) + m.ecco * (0.5 + 2.0 * etasq) -
             j2 * tsi / (ao * psisq) *
                 (-3.0 * m.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                  0.75 * m.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * trig::cos(2.0 * m.argpo)));
    m.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double cosio4 = cosio2 * cosio2;
    const double temp1 = 1.5 * j2 * pinvsq * m.no_unkozai;
    const double temp2 = 0.5 * temp1 * j2 * pinvsq;
    const double temp3 = -0.46875 * j4 * pinvsq * pinvsq * m.no_unkozai;
    // Contains the mean motion itself, not just the correction for the Earth's oblateness.
    m.mdot = m.no_unkozai + 0.5 * temp1 * rteosq * m.con41 +
             0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
    m.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
                temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
    const double xhdot1 = -temp1 * cosio;
    m.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
    const double xpidot = m.argpdot + m.nodedot;
    m.omgcof = m.bstar * cc3 * perigee.cosine;
    m.xmcof = 0.0;
    if (m.ecco > 1.0e-4) m.xmcof = -x2o3 * coef * m.bstar / eeta;
    m.nodecf = 3.5 * omeosq * xhdot1 * m.cc1;
    m.t2cof = 1.5 * m.cc1;
    // An inclination of 180 degrees would divide by zero.
    const double xlcof_divisor = std::fabs(cosio + 1.0) > 1.5e-12 ? 1.0 + cosio : temp4;
    m.xlcof = -0.25 * j3oj2 * sinio * (3.0 + 5.0 * cosio) / xlcof_divisor;
    m.aycof = -0.5 * j3oj2 * sinio;
    const trig::SineCosine anomaly = trig::sine_cosine(m.mo);
    // The drag correction's value at the epoch anomaly, kept with sinmao as the reference for
    // later instants.
    const double delmotemp = 1.0 + m.eta * anomaly.cosine;
    m.delmo = delmotemp * delmotemp * delmotemp;
    m.sinmao = anomaly.sine;
    m.x7thm1 = 7.0 * cosio2 - 1.0;

    // The period in minutes, from the corrected mean motion. Setting isimp also skips the
    // higher-order drag terms below. The rates must follow the lunar and solar terms and need
    // mdot, nodedot and gsto from above.
    if (two_pi / m.no_unkozai >= 225.0) {
        m.deep_space = true;
        m.isimp = true;
        const LunarSolarCommon common = lunar_solar_common(epoch, perigee, m);
        deep_space_rates(common, eccsq, xpidot, m);
    }

    // Each coefficient feeds the next: d2 gives d3 and d4, and these give the t terms. In the
    // shortened model they stay zero.
    if (!m.isimp) {
        const double cc1sq = m.cc1 * m.cc1;
        m.d2 = 4.0 * ao * tsi * cc1sq;
        const double temp = m.d2 * tsi * m.cc1 / 3.0;
        m.d3 = (17.0 * ao + sfour) * temp;
        m.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * m.cc1;
        m.t3cof = m.d2 + 2.0 * cc1sq;
        m.t4cof = 0.25 * (3.0 * m.d3 + m.cc1 * (12.0 * m.d2 + 10.0 * cc1sq));
        m.t5cof = 0.2 * (3.0 * m.d4 + 12.0 * m.cc1 * m.d3 + 6.0 * m.d2 * m.d2 + 15.0 * cc1sq * (2.0 * m.d2 + cc1sq));
    }
}

}  // namespace

// A default-constructed result already holds a zeroed model, which is what allows the derivation
// to write through it directly.
std::expected<Sgp4Model, Sgp4InitError> initialise_sgp4(const MeanElements& elements) {
    // One object returned on every path, so that the model is built where the caller keeps it.
    std::expected<Sgp4Model, Sgp4InitError> model;
    // Finiteness comes first because an infinite mean motion would pass the test for a positive
    // one. The first failing check decides the message, and a failure replaces the model with the
    // error.
    if (!all_finite(elements))
        model = std::unexpected(Sgp4InitError{"an element is not a finite number"});
    else if (!(elements.mean_motion > 0.0))
        model = std::unexpected(Sgp4InitError{"mean motion must be positive"});
    else if (!(elements.eccentricity >= 0.0 && elements.eccentricity < 1.0))
        model = std::unexpected(Sgp4InitError{"eccentricity must be at least 0 and below 1"});
    else
        derive_model(elements, *model);
    return model;
}

}  // namespace vantu::satellites::toolkit
