// The body of the SGP4 kernel, included once per processor build inside its namespace.

namespace {

using namespace wgs72;

// The resonance integrator's state; it starts at epoch and walks in 720-minute steps, so
// carrying it from one time to the next gives the same values as starting afresh.
struct ResonanceIntegrator {
    double atime = 0.0;
    double xli = 0.0;
    double xni = 0.0;
};

struct MeanState {
    double em, argpm, inclm, mm, nodem, nm;
};

// Secular lunar-solar effects and the resonance integration (the report's dspace).
void deep_space_secular(const Sgp4Model& m, double t, ResonanceIntegrator& integrator, MeanState& s) {
    constexpr double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087;
    constexpr double g22 = 5.7686396, g32 = 0.95240898, g44 = 1.8014998, g52 = 1.0508330, g54 = 4.4108898;
    constexpr double rptim = 4.37526908801129966e-3;
    constexpr double stepp = 720.0, stepn = -720.0, step2 = 259200.0;

    const double theta = trig::reduce_turns(m.gsto + t * rptim);
    s.em = s.em + m.dedt * t;
    s.inclm = s.inclm + m.didt * t;
    s.argpm = s.argpm + m.domdt * t;
    s.nodem = s.nodem + m.dnodt * t;
    s.mm = s.mm + m.dmdt * t;
    if (m.irez == Resonance::none) return;

    ResonanceIntegrator& r = integrator;
    if (r.atime == 0.0 || t * r.atime <= 0.0 || std::fabs(t) < std::fabs(r.atime)) {
        r.atime = 0.0;
        r.xni = m.no_unkozai;
        r.xli = m.xlamo;
    }
    const double delt = t > 0.0 ? stepp : stepn;
    double ft = 0.0, xndt = 0.0, xldot = 0.0, xnddt = 0.0;
    for (;;) {
        if (m.irez != Resonance::half_day) {
            xndt = m.del1 * trig::sin(r.xli - fasx2) + m.del2 * trig::sin(2.0 * (r.xli - fasx4)) +
                   m.del3 * trig::sin(3.0 * (r.xli - fasx6));
            xldot = r.xni + m.xfact;
            xnddt = m.del1 * trig::cos(r.xli - fasx2) + 2.0 * m.del2 * trig::cos(2.0 * (r.xli - fasx4)) +
                    3.0 * m.del3 * trig::cos(3.0 * (r.xli - fasx6));
            xnddt = xnddt * xldot;
        } else {
            const double xomi = m.argpo + m.argpdot * r.atime;
            const double x2omi = xomi + xomi;
            const double x2li = r.xli + r.xli;
            const trig::SineCosine a = trig::sine_cosine(x2omi + r.xli - g22);
            const trig::SineCosine b = trig::sine_cosine(r.xli - g22);
            const trig::SineCosine c = trig::sine_cosine(xomi + r.xli - g32);
            const trig::SineCosine d = trig::sine_cosine(-xomi + r.xli - g32);
            const trig::SineCosine e = trig::sine_cosine(x2omi + x2li - g44);
            const trig::SineCosine f = trig::sine_cosine(x2li - g44);
            const trig::SineCosine g = trig::sine_cosine(xomi + r.xli - g52);
            const trig::SineCosine h = trig::sine_cosine(-xomi + r.xli - g52);
            const trig::SineCosine i = trig::sine_cosine(xomi + x2li - g54);
            const trig::SineCosine j = trig::sine_cosine(-xomi + x2li - g54);
            xndt = m.d2201 * a.sine + m.d2211 * b.sine + m.d3210 * c.sine + m.d3222 * d.sine + m.d4410 * e.sine +
                   m.d4422 * f.sine + m.d5220 * g.sine + m.d5232 * h.sine + m.d5421 * i.sine + m.d5433 * j.sine;
            xldot = r.xni + m.xfact;
            xnddt = m.d2201 * a.cosine + m.d2211 * b.cosine + m.d3210 * c.cosine + m.d3222 * d.cosine +
                    m.d5220 * g.cosine + m.d5232 * h.cosine +
                    2.0 * (m.d4410 * e.cosine + m.d4422 * f.cosine + m.d5421 * i.cosine + m.d5433 * j.cosine);
            xnddt = xnddt * xldot;
        }
        if (!(std::fabs(t - r.atime) >= stepp)) {
            ft = t - r.atime;
            break;
        }
        r.xli = r.xli + xldot * delt + xndt * step2;
        r.xni = r.xni + xndt * delt + xnddt * step2;
        r.atime = r.atime + delt;
    }
    s.nm = r.xni + xndt * ft + xnddt * ft * ft * 0.5;
    const double xl = r.xli + xldot * ft + xndt * ft * ft * 0.5;
    if (m.irez != Resonance::synchronous)
        s.mm = xl - 2.0 * s.nodem + 2.0 * theta;
    else
        s.mm = xl - s.nodem - s.argpm + theta;
    s.nm = m.no_unkozai + (s.nm - m.no_unkozai);
}

struct Periodic {
    double ep, inclp, nodep, argpp, mp;
};

// Lunar-solar periodics (the report's dpper after initialisation).
void lunar_solar_periodics(const Sgp4Model& m, double t, Periodic& p) {
    constexpr double zns = 1.19459e-5, zes = 0.01675, znl = 1.5835218e-4, zel = 0.05490;

    double zm = m.zmos + zns * t;
    double zf = zm + 2.0 * zes * trig::sin(zm);
    trig::SineCosine z = trig::sine_cosine(zf);
    double f2 = 0.5 * z.sine * z.sine - 0.25;
    double f3 = -0.5 * z.sine * z.cosine;
    const double ses = m.se2 * f2 + m.se3 * f3;
    const double sis = m.si2 * f2 + m.si3 * f3;
    const double sls = m.sl2 * f2 + m.sl3 * f3 + m.sl4 * z.sine;
    const double sghs = m.sgh2 * f2 + m.sgh3 * f3 + m.sgh4 * z.sine;
    const double shs = m.sh2 * f2 + m.sh3 * f3;
    zm = m.zmol + znl * t;
    zf = zm + 2.0 * zel * trig::sin(zm);
    z = trig::sine_cosine(zf);
    f2 = 0.5 * z.sine * z.sine - 0.25;
    f3 = -0.5 * z.sine * z.cosine;
    const double sel = m.ee2 * f2 + m.e3 * f3;
    const double sil = m.xi2 * f2 + m.xi3 * f3;
    const double sll = m.xl2 * f2 + m.xl3 * f3 + m.xl4 * z.sine;
    const double sghl = m.xgh2 * f2 + m.xgh3 * f3 + m.xgh4 * z.sine;
    const double shll = m.xh2 * f2 + m.xh3 * f3;
    const double pe = ses + sel;
    const double pinc = sis + sil;
    const double pl = sls + sll;
    double pgh = sghs + sghl;
    double ph = shs + shll;

    p.inclp = p.inclp + pinc;
    p.ep = p.ep + pe;
    const trig::SineCosine ip = trig::sine_cosine(p.inclp);
    const double sinip = ip.sine, cosip = ip.cosine;
    if (p.inclp >= 0.2) {
        ph = ph / sinip;
        pgh = pgh - cosip * ph;
        p.argpp = p.argpp + pgh;
        p.nodep = p.nodep + ph;
        p.mp = p.mp + pl;
        return;
    }
    // Lyddane's form near zero inclination.
    const trig::SineCosine op = trig::sine_cosine(p.nodep);
    double alfdp = sinip * op.sine;
    double betdp = sinip * op.cosine;
    const double dalf = ph * op.cosine + pinc * cosip * op.sine;
    const double dbet = -ph * op.sine + pinc * cosip * op.cosine;
    alfdp = alfdp + dalf;
    betdp = betdp + dbet;
    p.nodep = trig::reduce_turns(p.nodep);
    double xls = p.mp + p.argpp + cosip * p.nodep;
    const double dls = pl + pgh - pinc * p.nodep * sinip;
    xls = xls + dls;
    const double xnoh = p.nodep;
    p.nodep = trig::atan2(alfdp, betdp);
    if (std::fabs(xnoh - p.nodep) > pi) {
        if (p.nodep < xnoh)
            p.nodep = p.nodep + two_pi;
        else
            p.nodep = p.nodep - two_pi;
    }
    p.mp = p.mp + pl;
    p.argpp = xls - p.mp - cosip * p.nodep;
}

// One time since epoch in minutes; returns the error code.
std::int32_t propagate_one(const Sgp4Model& m, double t, ResonanceIntegrator& integrator, double* r, double* v) {
    constexpr double temp4 = 1.5e-12;
    const double vkmpersec = radius_km * xke / 60.0;

    const double xmdf = m.mo + m.mdot * t;
    const double argpdf = m.argpo + m.argpdot * t;
    const double nodedf = m.nodeo + m.nodedot * t;
    MeanState s{m.ecco, argpdf, m.inclo, xmdf, 0.0, m.no_unkozai};
    const double t2 = t * t;
    s.nodem = nodedf + m.nodecf * t2;
    double tempa = 1.0 - m.cc1 * t;
    double tempe = m.bstar * m.cc4 * t;
    double templ = m.t2cof * t2;
    if (!m.isimp) {
        const double delomg = m.omgcof * t;
        const double delmtemp = 1.0 + m.eta * trig::cos(xmdf);
        const double delm = m.xmcof * (delmtemp * delmtemp * delmtemp - m.delmo);
        const double temp = delomg + delm;
        s.mm = xmdf + temp;
        s.argpm = argpdf - temp;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
        tempe = tempe + m.bstar * m.cc5 * (trig::sin(s.mm) - m.sinmao);
        templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
    }
    if (m.deep_space) deep_space_secular(m, t, integrator, s);

    if (!(s.nm > 0.0)) return 2;
    const double semi_major = m.deep_space ? std::pow(xke / s.nm, x2o3) : m.semi_major_axis;
    const double am = semi_major * tempa * tempa;
    const double nm = xke / (am * std::sqrt(am));
    double em = s.em - tempe;
    if (!(em < 1.0 && em >= -0.001)) return 1;
    if (em < 1.0e-6) em = 1.0e-6;
    double mm = s.mm + m.no_unkozai * templ;
    double xlm = mm + s.argpm + s.nodem;
    const double nodem = trig::reduce_turns(s.nodem);
    const double argpm = trig::reduce_turns(s.argpm);
    xlm = trig::reduce_turns(xlm);
    mm = trig::reduce_turns(xlm - argpm - nodem);

    Periodic p{em, s.inclm, nodem, argpm, mm};
    double aycof = m.aycof, xlcof = m.xlcof;
    double sinip, cosip;
    if (m.deep_space) {
        lunar_solar_periodics(m, t, p);
        if (p.inclp < 0.0) {
            p.inclp = -p.inclp;
            p.nodep = p.nodep + pi;
            p.argpp = p.argpp - pi;
        }
        if (p.ep < 0.0 || p.ep > 1.0) return 3;
        const trig::SineCosine ip = trig::sine_cosine(p.inclp);
        sinip = ip.sine;
        cosip = ip.cosine;
        aycof = -0.5 * j3oj2 * sinip;
        const double divisor = std::fabs(cosip + 1.0) > 1.5e-12 ? 1.0 + cosip : temp4;
        xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / divisor;
    } else {
        const trig::SineCosine ip = trig::sine_cosine(p.inclp);
        sinip = ip.sine;
        cosip = ip.cosine;
    }

    // Long-period periodics.
    const trig::SineCosine ap = trig::sine_cosine(p.argpp);
    const double axnl = p.ep * ap.cosine;
    double temp = 1.0 / (am * (1.0 - p.ep * p.ep));
    const double aynl = p.ep * ap.sine + temp * aycof;
    const double xl = p.mp + p.argpp + p.nodep + temp * xlcof * axnl;

    // Kepler's equation.
    const double u = trig::reduce_turns(xl - p.nodep);
    double eo1 = u;
    double tem5 = 9999.9;
    double sineo1 = 0.0, coseo1 = 0.0;
    for (int iteration = 1; std::fabs(tem5) >= 1.0e-12 && iteration <= 10; ++iteration) {
        const trig::SineCosine e = trig::sine_cosine(eo1);
        sineo1 = e.sine;
        coseo1 = e.cosine;
        tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
        tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
        if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0.0 ? 0.95 : -0.95;
        eo1 = eo1 + tem5;
    }

    // Short-period periodics.
    const double ecose = axnl * coseo1 + aynl * sineo1;
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    const double pl = am * (1.0 - el2);
    if (pl < 0.0) return 4;
    const double rl = am * (1.0 - ecose);
    const double rdotl = std::sqrt(am) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    double su = trig::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    const double temp1 = 0.5 * j2 * temp;
    const double temp2 = temp1 * temp;

    double con41 = m.con41, x1mth2 = m.x1mth2, x7thm1 = m.x7thm1;
    if (m.deep_space) {
        const double cosisq = cosip * cosip;
        con41 = 3.0 * cosisq - 1.0;
        x1mth2 = 1.0 - cosisq;
        x7thm1 = 7.0 * cosisq - 1.0;
    }
    const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su = su - 0.25 * temp2 * x7thm1 * sin2u;
    const double xnode = p.nodep + 1.5 * temp2 * cosip * sin2u;
    const double xinc = p.inclp + 1.5 * temp2 * cosip * sinip * cos2u;
    const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / xke;
    const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / xke;

    const trig::SineCosine sc_su = trig::sine_cosine(su);
    const trig::SineCosine sc_node = trig::sine_cosine(xnode);
    const trig::SineCosine sc_inc = trig::sine_cosine(xinc);
    const double sinsu = sc_su.sine, cossu = sc_su.cosine;
    const double snod = sc_node.sine, cnod = sc_node.cosine;
    const double sini = sc_inc.sine, cosi = sc_inc.cosine;
    const double xmx = -snod * cosi;
    const double xmy = cnod * cosi;
    const double ux = xmx * sinsu + cnod * cossu;
    const double uy = xmy * sinsu + snod * cossu;
    const double uz = sini * sinsu;
    const double vx = xmx * cossu - cnod * sinsu;
    const double vy = xmy * cossu - snod * sinsu;
    const double vz = sini * cossu;

    if (mrt < 1.0) return 6;
    r[0] = (mrt * ux) * radius_km * 1000.0;
    r[1] = (mrt * uy) * radius_km * 1000.0;
    r[2] = (mrt * uz) * radius_km * 1000.0;
    v[0] = (mvt * ux + rvdot * vx) * vkmpersec * 1000.0;
    v[1] = (mvt * uy + rvdot * vy) * vkmpersec * 1000.0;
    v[2] = (mvt * uz + rvdot * vz) * vkmpersec * 1000.0;
    return 0;
}

}  // namespace

void propagate_minutes(const Sgp4Model& model, const double* minutes, std::size_t count, Sgp4Outputs out) {
    ResonanceIntegrator integrator;
    for (std::size_t i = 0; i < count; ++i) {
        double* r = out.position_m + 3 * i;
        double* v = out.velocity_m_s + 3 * i;
        const std::int32_t error = propagate_one(model, minutes[i], integrator, r, v);
        out.error[i] = error;
        if (error != 0) {
            constexpr double nan = std::numeric_limits<double>::quiet_NaN();
            r[0] = r[1] = r[2] = v[0] = v[1] = v[2] = nan;
        }
    }
}
