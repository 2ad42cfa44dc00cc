/*
 * Computes the angles that tie the J2000 frame to the turning Earth and combines them into one
 * matrix. Polynomials in centuries give sidereal time, precession and obliquity, and sky_rotation
 * adds a short nutation series. The precession matrix is passed in ready-made, so a caller can
 * build it once with precession_matrix and use it again.
 */
#include "satellites/tracks/earth_rotation.hpp"

#include <cmath>

namespace vantu::satellites::tracks {
namespace {

// Horner's rule with fused multiply-adds, highest coefficient first.
template <std::size_t N>
double horner(double t, const double (&coefficients)[N]) {
    // Three coefficients a, b, c give (a·t + b)·t + c, and each fma rounds only once.
    double sum = coefficients[0];
    for (std::size_t i = 1; i < N; ++i) sum = std::fma(sum, t, coefficients[i]);
    return sum;
}

}  // namespace

double gmst_deg(double t_ut1) {
    const double inner = std::fma(t_ut1, -6.2e-06, 0.093104);
    const double middle = std::fma(t_ut1, inner, 3164400184.812866);
    // The polynomial yields seconds of time, and 86400 of them make 360 degrees, hence the
    // division by 240. fmod keeps the sign of its input, so early dates can give a negative angle.
    const double seconds = std::fmod(std::fma(t_ut1, middle, 67310.54841), 86400.0);
    return seconds / 240.0;
}

PrecessionAngles precession_angles(double t) {
    return {horner(t, {-3.173e-07, -5.971e-06, 0.01801828, 0.2988499, 2306.083227, 2.650545}),
            horner(t, {-2.904e-07, -2.8596e-05, 0.01826837, 1.0927348, 2306.077181, -2.650545}),
            horner(t, {-1.274e-07, -7.089e-06, -0.04182264, -0.42949342, 2004.191903, 0.0})};
}

double mean_obliquity_deg(double t) {
    // Coefficients are in degrees: the constant term is 84381.406 arcseconds divided by 3600.
    return horner(t, {-(4.34e-08 / 3600.0), -1.6e-10, 5.565e-07, -5.0861111111111115e-08, -0.013010213611111111,
                      23.439279444444445});
}

Matrix3 precession_matrix(double t_tt) {
    const PrecessionAngles a = precession_angles(t_tt);
    return rotation_3(-a.z_a * radians_per_arcsecond) * rotation_2(a.theta_a * radians_per_arcsecond) *
           rotation_3(-a.zeta_a * radians_per_arcsecond);
}

Matrix3 sky_rotation(double theta_deg, double t_tt, double d_tt, const Matrix3& precession) {
    const double omega_u = (125.04 - 0.052954 * d_tt) * radians_per_degree;
    const double l_u = (280.47 + 0.98565 * d_tt) * radians_per_degree;
    const double epsilon_u = (23.4393 - 4e-07 * d_tt) * radians_per_degree;
    const double dpsi_hours = -0.000319 * std::sin(omega_u) - 2.4e-05 * std::sin(2.0 * l_u);
    // The nutation term is in hours, so 15 turns it into degrees: -0.000319 hours are -0.004785
    // degrees.
    const double gast_deg = theta_deg + dpsi_hours * 15.0 * std::cos(epsilon_u);

    const double omega_n = (125.0 - 0.05295 * d_tt) * radians_per_degree;
    // This angle is already doubled, unlike l_u above, so its sine and cosine take it as it
    // stands.
    const double two_l_n = (200.9 + 1.97129 * d_tt) * radians_per_degree;
    const double dpsi = (-0.0048 * std::sin(omega_n) - 0.0004 * std::sin(two_l_n)) * radians_per_degree;
    const double deps = (0.0026 * std::cos(omega_n) + 0.0002 * std::cos(two_l_n)) * radians_per_degree;
    const double eps_a = mean_obliquity_deg(t_tt) * radians_per_degree;
    const Matrix3 nutation = rotation_1(-(eps_a + deps)) * rotation_3(-dpsi) * rotation_1(eps_a);
    // The rightmost factor acts first: precession, then nutation, then the Earth's spin. Rotations
    // do not commute, so the order matters.
    return rotation_3(gast_deg * radians_per_degree) * nutation * precession;
}

}  // namespace vantu::satellites::tracks
