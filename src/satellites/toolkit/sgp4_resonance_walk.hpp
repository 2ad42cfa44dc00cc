#pragma once

// The SGP4 resonance integrator, shared by the widths of one processor build. Internal linkage,
// as with the kernel's trigonometry: each build keeps its own copy.

#include <cmath>

#include "satellites/toolkit/kernel_trig.hpp"
#include "satellites/toolkit/sgp4_model.hpp"

namespace vantu::satellites::toolkit {
namespace {

// The resonance integrator (the report's dspace): it starts at epoch and walks in 720-minute
// steps, so its state at a time is the same whether reached afresh or from an earlier time.
// Each state carries its rates, so times within one step of a state share them.
class ResonanceWalk {
public:
    struct State {
        double atime, xli, xni;
        double xndt, xldot, xnddt;
    };

    explicit ResonanceWalk(const Sgp4Model& m)
        : m_(m), epoch_(m.irez == Resonance::none ? State{} : with_rates(0.0, m.xlamo, m.no_unkozai)), now_(epoch_) {}

    // The state the integrator stops at for time t, within one step of it.
    const State& reach(double t) {
        constexpr double stepp = 720.0, stepn = -720.0, step2 = 259200.0;
        if (t * now_.atime <= 0.0 || std::fabs(t) < std::fabs(now_.atime)) now_ = epoch_;
        const double delt = t > 0.0 ? stepp : stepn;
        while (std::fabs(t - now_.atime) >= stepp)
            now_ = with_rates(now_.atime + delt, now_.xli + now_.xldot * delt + now_.xndt * step2,
                              now_.xni + now_.xndt * delt + now_.xnddt * step2);
        return now_;
    }

private:
    State with_rates(double atime, double xli, double xni) const {
        constexpr double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087;
        constexpr double g22 = 5.7686396, g32 = 0.95240898, g44 = 1.8014998, g52 = 1.0508330, g54 = 4.4108898;
        const Sgp4Model& m = m_;
        State s{atime, xli, xni, 0.0, xni + m.xfact, 0.0};
        if (m.irez != Resonance::half_day) {
            const trig::SineCosine a = trig::sine_cosine(xli - fasx2);
            const trig::SineCosine b = trig::sine_cosine(2.0 * (xli - fasx4));
            const trig::SineCosine c = trig::sine_cosine(3.0 * (xli - fasx6));
            s.xndt = m.del1 * a.sine + m.del2 * b.sine + m.del3 * c.sine;
            s.xnddt = m.del1 * a.cosine + 2.0 * m.del2 * b.cosine + 3.0 * m.del3 * c.cosine;
        } else {
            const double xomi = m.argpo + m.argpdot * atime;
            const double x2omi = xomi + xomi;
            const double x2li = xli + xli;
            const trig::SineCosine a = trig::sine_cosine(x2omi + xli - g22);
            const trig::SineCosine b = trig::sine_cosine(xli - g22);
            const trig::SineCosine c = trig::sine_cosine(xomi + xli - g32);
            const trig::SineCosine d = trig::sine_cosine(-xomi + xli - g32);
            const trig::SineCosine e = trig::sine_cosine(x2omi + x2li - g44);
            const trig::SineCosine f = trig::sine_cosine(x2li - g44);
            const trig::SineCosine g = trig::sine_cosine(xomi + xli - g52);
            const trig::SineCosine h = trig::sine_cosine(-xomi + xli - g52);
            const trig::SineCosine i = trig::sine_cosine(xomi + x2li - g54);
            const trig::SineCosine j = trig::sine_cosine(-xomi + x2li - g54);
            s.xndt = m.d2201 * a.sine + m.d2211 * b.sine + m.d3210 * c.sine + m.d3222 * d.sine + m.d4410 * e.sine +
                     m.d4422 * f.sine + m.d5220 * g.sine + m.d5232 * h.sine + m.d5421 * i.sine + m.d5433 * j.sine;
            s.xnddt = m.d2201 * a.cosine + m.d2211 * b.cosine + m.d3210 * c.cosine + m.d3222 * d.cosine +
                      m.d5220 * g.cosine + m.d5232 * h.cosine +
                      2.0 * (m.d4410 * e.cosine + m.d4422 * f.cosine + m.d5421 * i.cosine + m.d5433 * j.cosine);
        }
        s.xnddt = s.xnddt * s.xldot;
        return s;
    }

    const Sgp4Model& m_;
    State epoch_;
    State now_;
};

}  // namespace
}  // namespace vantu::satellites::toolkit
