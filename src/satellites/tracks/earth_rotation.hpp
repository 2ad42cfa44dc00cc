#pragma once

// Earth rotation and the precession-nutation of date: IAU 1982 GMST, IAU 2006 precession
// angles and mean obliquity, a two-term nutation, and the rotation from J2000 into the
// Earth-rotating frame of date. Times are Julian centuries (T) or days (d) from J2000.0.

#include "satellites/tracks/frame_rotation.hpp"

namespace vantu::satellites::tracks {

constexpr double degrees_per_radian = 57.29577951308232;
constexpr double radians_per_degree = 0.017453292519943295;
constexpr double radians_per_arcsecond = 4.84813681109536e-06;

// Greenwich mean sidereal time in degrees, not wrapped below 0.
double gmst_deg(double t_ut1);

struct PrecessionAngles {
    double zeta_a, z_a, theta_a;  // arcseconds
};
PrecessionAngles precession_angles(double t_tt);

// Mean obliquity of date, degrees.
double mean_obliquity_deg(double t_tt);

// P = R3(−z_A)·R2(θ_A)·R3(−ζ_A).
Matrix3 precession_matrix(double t_tt);

// M = R3(GAST)·N·P, with GAST from θ (degrees) and the short equation of the equinoxes.
Matrix3 sky_rotation(double theta_deg, double t_tt, double d_tt, const Matrix3& precession);

}  // namespace vantu::satellites::tracks
