// The body of the SGP4 kernel, included inside a processor build's namespace after that build's
// `Lanes` (a build may include it for two widths, in two namespaces): the instants go
// Lanes::width at a time, each lane following the one-instant algorithm operation for operation.
// A branch on a lane's value becomes a selection; an early return becomes an error code that
// later checks leave alone.

namespace {

using namespace wgs72;
using Vector = Lanes::Vector;
using Mask = Lanes::Mask;
using LaneSineCosine = decltype(Lanes::sine_cosine(Vector{}));
constexpr std::size_t width = Lanes::width;

Vector splat(double value) { return Lanes::broadcast(value); }

// The error code becomes `code` where `fails` holds, unless an earlier check failed.
void fail_where(Vector& error, Mask fails, double code) {
    error = Lanes::select(fails & (error == 0.0), splat(code), error);
}
void fail_unless(Vector& error, Mask holds, double code) {
    error = Lanes::select(holds | (error != 0.0), error, splat(code));
}

struct MeanState {
    Vector em, argpm, inclm, mm, nodem, nm;
};

// Secular lunar-solar effects and the resonance integration (the report's dspace).
void deep_space_secular(const Sgp4Model& m, Vector t, ResonanceWalk& walk, MeanState& s) {
    constexpr double rptim = 4.37526908801129966e-3;
    s.em = s.em + m.dedt * t;
    s.inclm = s.inclm + m.didt * t;
    s.argpm = s.argpm + m.domdt * t;
    s.nodem = s.nodem + m.dnodt * t;
    s.mm = s.mm + m.dmdt * t;
    if (m.irez == Resonance::none) return;

    const Vector theta = Lanes::reduce_turns(m.gsto + t * rptim);
    alignas(64) double times[width], ft[width], xli[width], xni[width], xndt[width], xldot[width], xnddt[width];
    Lanes::store(times, t);
    for (std::size_t k = 0; k < width; ++k) {
        const ResonanceWalk::State& state = walk.reach(times[k]);
        ft[k] = times[k] - state.atime;
        xli[k] = state.xli;
        xni[k] = state.xni;
        xndt[k] = state.xndt;
        xldot[k] = state.xldot;
        xnddt[k] = state.xnddt;
    }
    const Vector f = Lanes::load(ft), ndt = Lanes::load(xndt), nddt = Lanes::load(xnddt);
    const Vector nm = Lanes::load(xni) + ndt * f + nddt * f * f * 0.5;
    const Vector xl = Lanes::load(xli) + Lanes::load(xldot) * f + ndt * f * f * 0.5;
    if (m.irez != Resonance::synchronous)
        s.mm = xl - 2.0 * s.nodem + 2.0 * theta;
    else
        s.mm = xl - s.nodem - s.argpm + theta;
    s.nm = m.no_unkozai + (nm - m.no_unkozai);
}

struct Periodic {
    Vector ep, inclp, nodep, argpp, mp;
};

// Lunar-solar periodics (the report's dpper after initialisation); returns the sine and cosine
// of the perturbed inclination.
LaneSineCosine lunar_solar_periodics(const Sgp4Model& m, Vector t, Periodic& p) {
    constexpr double zns = 1.19459e-5, zes = 0.01675, znl = 1.5835218e-4, zel = 0.05490;

    Vector zm = m.zmos + zns * t;
    Vector zf = zm + 2.0 * zes * Lanes::sine_cosine(zm).sine;
    LaneSineCosine z = Lanes::sine_cosine(zf);
    Vector f2 = 0.5 * z.sine * z.sine - 0.25;
    Vector f3 = -0.5 * z.sine * z.cosine;
    const Vector ses = m.se2 * f2 + m.se3 * f3;
    const Vector sis = m.si2 * f2 + m.si3 * f3;
    const Vector sls = m.sl2 * f2 + m.sl3 * f3 + m.sl4 * z.sine;
    const Vector sghs = m.sgh2 * f2 + m.sgh3 * f3 + m.sgh4 * z.sine;
    const Vector shs = m.sh2 * f2 + m.sh3 * f3;
    zm = m.zmol + znl * t;
    zf = zm + 2.0 * zel * Lanes::sine_cosine(zm).sine;
    z = Lanes::sine_cosine(zf);
    f2 = 0.5 * z.sine * z.sine - 0.25;
    f3 = -0.5 * z.sine * z.cosine;
    const Vector sel = m.ee2 * f2 + m.e3 * f3;
    const Vector sil = m.xi2 * f2 + m.xi3 * f3;
    const Vector sll = m.xl2 * f2 + m.xl3 * f3 + m.xl4 * z.sine;
    const Vector sghl = m.xgh2 * f2 + m.xgh3 * f3 + m.xgh4 * z.sine;
    const Vector shll = m.xh2 * f2 + m.xh3 * f3;
    const Vector pe = ses + sel;
    const Vector pinc = sis + sil;
    const Vector pl = sls + sll;
    const Vector pgh = sghs + sghl;
    const Vector ph = shs + shll;

    p.inclp = p.inclp + pinc;
    p.ep = p.ep + pe;
    const LaneSineCosine ip = Lanes::sine_cosine(p.inclp);
    const Vector sinip = ip.sine, cosip = ip.cosine;
    const Mask inclined = p.inclp >= 0.2;
    const Vector ph_inclined = ph / sinip;
    const Vector argpp_inclined = p.argpp + (pgh - cosip * ph_inclined);
    const Vector nodep_inclined = p.nodep + ph_inclined;
    const Vector mp = p.mp + pl;
    if (Lanes::all(inclined)) {
        p.argpp = argpp_inclined;
        p.nodep = nodep_inclined;
        p.mp = mp;
        return ip;
    }
    // Lyddane's form near zero inclination.
    const LaneSineCosine op = Lanes::sine_cosine(p.nodep);
    Vector alfdp = sinip * op.sine;
    Vector betdp = sinip * op.cosine;
    const Vector dalf = ph * op.cosine + pinc * cosip * op.sine;
    const Vector dbet = -ph * op.sine + pinc * cosip * op.cosine;
    alfdp = alfdp + dalf;
    betdp = betdp + dbet;
    const Vector xnoh = Lanes::reduce_turns(p.nodep);
    Vector xls = p.mp + p.argpp + cosip * xnoh;
    const Vector dls = pl + pgh - pinc * xnoh * sinip;
    xls = xls + dls;
    Vector nodep = Lanes::atan2(alfdp, betdp);
    nodep = Lanes::select(Lanes::abs(xnoh - nodep) > pi,
                          Lanes::select(nodep < xnoh, nodep + two_pi, nodep - two_pi), nodep);
    p.nodep = Lanes::select(inclined, nodep_inclined, nodep);
    p.argpp = Lanes::select(inclined, argpp_inclined, xls - mp - cosip * nodep);
    p.mp = mp;
    return ip;
}

// Position, velocity and error code of every lane.
struct LaneStates {
    Vector position[3];
    Vector velocity[3];
    Vector error;
};

LaneStates propagate_lanes(const Sgp4Model& m, Vector t, ResonanceWalk& walk) {
    constexpr double temp4 = 1.5e-12;
    const double vkmpersec = radius_km * xke / 60.0;

    const Vector xmdf = m.mo + m.mdot * t;
    const Vector argpdf = m.argpo + m.argpdot * t;
    const Vector nodedf = m.nodeo + m.nodedot * t;
    const Vector t2 = t * t;
    MeanState s{splat(m.ecco), argpdf, splat(m.inclo), xmdf, nodedf + m.nodecf * t2, splat(m.no_unkozai)};
    Vector tempa = 1.0 - m.cc1 * t;
    Vector tempe = m.bstar * m.cc4 * t;
    Vector templ = m.t2cof * t2;
    if (!m.isimp) {
        const Vector delomg = m.omgcof * t;
        const Vector delmtemp = 1.0 + m.eta * Lanes::sine_cosine(xmdf).cosine;
        const Vector delm = m.xmcof * (delmtemp * delmtemp * delmtemp - m.delmo);
        const Vector temp = delomg + delm;
        s.mm = xmdf + temp;
        s.argpm = argpdf - temp;
        const Vector t3 = t2 * t;
        const Vector t4 = t3 * t;
        tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
        tempe = tempe + m.bstar * m.cc5 * (Lanes::sine_cosine(s.mm).sine - m.sinmao);
        templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
    }
    if (m.deep_space) deep_space_secular(m, t, walk, s);

    Vector error = splat(0.0);
    fail_unless(error, s.nm > 0.0, 2);
    // Only resonance moves the mean motion off its epoch value, whose axis the model holds.
    Vector semi_major = splat(m.semi_major_axis);
    if (m.irez != Resonance::none)
        semi_major = Lanes::two_thirds_power(xke / s.nm);
    const Vector am = semi_major * tempa * tempa;
    const Vector nm = xke / (am * Lanes::sqrt(am));
    Vector em = s.em - tempe;
    fail_unless(error, (em < 1.0) & (em >= -0.001), 1);
    em = Lanes::select(em < 1.0e-6, splat(1.0e-6), em);
    Vector mm = s.mm + m.no_unkozai * templ;
    Vector xlm = mm + s.argpm + s.nodem;
    const Vector nodem = Lanes::reduce_turns(s.nodem);
    const Vector argpm = Lanes::reduce_turns(s.argpm);
    xlm = Lanes::reduce_turns(xlm);
    mm = Lanes::reduce_turns(xlm - argpm - nodem);

    Periodic p{em, s.inclm, nodem, argpm, mm};
    Vector aycof = splat(m.aycof), xlcof = splat(m.xlcof);
    Vector sinip = splat(m.sinio), cosip = splat(m.cosio);
    if (m.deep_space) {
        LaneSineCosine ip = lunar_solar_periodics(m, t, p);
        const Mask negative = p.inclp < 0.0;
        if (Lanes::any(negative)) {
            p.inclp = Lanes::select(negative, -p.inclp, p.inclp);
            p.nodep = Lanes::select(negative, p.nodep + pi, p.nodep);
            p.argpp = Lanes::select(negative, p.argpp - pi, p.argpp);
            ip = Lanes::sine_cosine(p.inclp);
        }
        fail_where(error, (p.ep < 0.0) | (p.ep > 1.0), 3);
        sinip = ip.sine;
        cosip = ip.cosine;
        aycof = -0.5 * j3oj2 * sinip;
        const Vector divisor = Lanes::select(Lanes::abs(cosip + 1.0) > 1.5e-12, 1.0 + cosip, splat(temp4));
        xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / divisor;
    }

    // Long-period periodics.
    const LaneSineCosine ap = Lanes::sine_cosine(p.argpp);
    const Vector axnl = p.ep * ap.cosine;
    Vector temp = 1.0 / (am * (1.0 - p.ep * p.ep));
    const Vector aynl = p.ep * ap.sine + temp * aycof;
    const Vector xl = p.mp + p.argpp + p.nodep + temp * xlcof * axnl;

    // Kepler's equation; a lane stops where the one-instant loop would.
    const Vector u = Lanes::reduce_turns(xl - p.nodep);
    Vector eo1 = u;
    Vector tem5 = splat(9999.9);
    Vector sineo1 = splat(0.0), coseo1 = splat(0.0);
    for (int iteration = 1; iteration <= 10; ++iteration) {
        const Mask active = Lanes::abs(tem5) >= 1.0e-12;
        if (!Lanes::any(active)) break;
        const LaneSineCosine e = Lanes::sine_cosine(eo1);
        Vector step = 1.0 - e.cosine * axnl - e.sine * aynl;
        step = (u - aynl * e.cosine + axnl * e.sine - eo1) / step;
        step = Lanes::select(Lanes::abs(step) >= 0.95, Lanes::select(step > 0.0, splat(0.95), splat(-0.95)), step);
        sineo1 = Lanes::select(active, e.sine, sineo1);
        coseo1 = Lanes::select(active, e.cosine, coseo1);
        tem5 = Lanes::select(active, step, tem5);
        eo1 = Lanes::select(active, eo1 + step, eo1);
    }

    // Short-period periodics.
    const Vector ecose = axnl * coseo1 + aynl * sineo1;
    const Vector esine = axnl * sineo1 - aynl * coseo1;
    const Vector el2 = axnl * axnl + aynl * aynl;
    const Vector pl = am * (1.0 - el2);
    fail_where(error, pl < 0.0, 4);
    const Vector rl = am * (1.0 - ecose);
    const Vector rdotl = Lanes::sqrt(am) * esine / rl;
    const Vector rvdotl = Lanes::sqrt(pl) / rl;
    const Vector betal = Lanes::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    const Vector sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const Vector cosu = am / rl * (coseo1 - axnl + aynl * temp);
    Vector su = Lanes::atan2(sinu, cosu);
    const Vector sin2u = (cosu + cosu) * sinu;
    const Vector cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    const Vector temp1 = 0.5 * j2 * temp;
    const Vector temp2 = temp1 * temp;

    Vector con41 = splat(m.con41), x1mth2 = splat(m.x1mth2), x7thm1 = splat(m.x7thm1);
    if (m.deep_space) {
        const Vector cosisq = cosip * cosip;
        con41 = 3.0 * cosisq - 1.0;
        x1mth2 = 1.0 - cosisq;
        x7thm1 = 7.0 * cosisq - 1.0;
    }
    const Vector mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su = su - 0.25 * temp2 * x7thm1 * sin2u;
    const Vector xnode = p.nodep + 1.5 * temp2 * cosip * sin2u;
    const Vector xinc = p.inclp + 1.5 * temp2 * cosip * sinip * cos2u;
    const Vector mvt = rdotl - nm * temp1 * x1mth2 * sin2u / xke;
    const Vector rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / xke;

    const LaneSineCosine sc_su = Lanes::sine_cosine(su);
    const LaneSineCosine sc_node = Lanes::sine_cosine(xnode);
    const LaneSineCosine sc_inc = Lanes::sine_cosine(xinc);
    const Vector sinsu = sc_su.sine, cossu = sc_su.cosine;
    const Vector snod = sc_node.sine, cnod = sc_node.cosine;
    const Vector sini = sc_inc.sine, cosi = sc_inc.cosine;
    const Vector xmx = -snod * cosi;
    const Vector xmy = cnod * cosi;
    const Vector ux = xmx * sinsu + cnod * cossu;
    const Vector uy = xmy * sinsu + snod * cossu;
    const Vector uz = sini * sinsu;
    const Vector vx = xmx * cossu - cnod * sinsu;
    const Vector vy = xmy * cossu - snod * sinsu;
    const Vector vz = sini * cossu;

    fail_where(error, mrt < 1.0, 6);
    return {{(mrt * ux) * radius_km * 1000.0, (mrt * uy) * radius_km * 1000.0, (mrt * uz) * radius_km * 1000.0},
            {(mvt * ux + rvdot * vx) * vkmpersec * 1000.0, (mvt * uy + rvdot * vy) * vkmpersec * 1000.0,
             (mvt * uz + rvdot * vz) * vkmpersec * 1000.0},
            error};
}

// The first `count` lanes into the outputs from instant `first` on; NaN where the code is not 0.
// The NaN is chosen lane-wise, so that the copy into the interleaved outputs has no branches.
void write_lanes(const LaneStates& lanes, std::size_t count, Sgp4Outputs out, std::size_t first) {
    const Mask success = lanes.error == 0.0;
    const Vector nan = splat(std::numeric_limits<double>::quiet_NaN());
    alignas(64) double position[3][width], velocity[3][width], error[width];
    for (int axis = 0; axis < 3; ++axis) {
        Lanes::store(position[axis], Lanes::select(success, lanes.position[axis], nan));
        Lanes::store(velocity[axis], Lanes::select(success, lanes.velocity[axis], nan));
    }
    Lanes::store(error, lanes.error);
    double* const position_m = out.position_m + 3 * first;
    double* const velocity_m_s = out.velocity_m_s + 3 * first;
    for (std::size_t k = 0; k < count; ++k) {
        out.error[first + k] = static_cast<std::int32_t>(error[k]);
        for (int axis = 0; axis < 3; ++axis) {
            position_m[3 * k + axis] = position[axis][k];
            velocity_m_s[3 * k + axis] = velocity[axis][k];
        }
    }
}

// Times [first, first + count) of `since_epoch_us`, `width` at a time; a short last group repeats
// its last time in the spare lanes.
void propagate_groups(const Sgp4Model& model, ResonanceWalk& walk, const std::int64_t* since_epoch_us,
                      std::size_t first, std::size_t count, Sgp4Outputs out) {
    constexpr double microseconds_per_minute = 60e6;
    for (const std::size_t end = first + count; first < end; first += width) {
        const std::size_t lanes = end - first < width ? end - first : width;
        alignas(64) double microseconds[width];
        for (std::size_t k = 0; k < width; ++k)
            microseconds[k] = std::bit_cast<double>(since_epoch_us[first + (k < lanes ? k : lanes - 1)]);
        const Vector t = Lanes::whole_number(Lanes::load(microseconds)) / microseconds_per_minute;
        write_lanes(propagate_lanes(model, t, walk), lanes, out, first);
    }
}

}  // namespace
