"""The observation geometry against erfa (sidereal time, precession, obliquity) and skyfield
(topocentric positions, the Sun, sunlight)."""

import erfa
import numpy as np
import pytest
from skyfield.api import wgs84
from skyfield.data import iers

import satellite_scenes as scenes

vt = pytest.importorskip("vantu_testing")

JD_J2000 = 2451545.0
ARCSEC = np.pi / 180 / 3600


def centuries(jd):
    return (jd - JD_J2000) / 36525.0


@pytest.mark.parametrize("jd", [2415020.5, 2451545.0, 2458849.8765, 2465424.123456, 2488069.5])
def test_sidereal_time_precession_and_obliquity_match_erfa(jd):
    t = centuries(jd)
    gmst = np.radians(vt.gmst_deg(t)) % (2 * np.pi)
    assert abs(gmst - erfa.gmst82(jd, 0.0)) <= 1e-10
    p06 = erfa.p06e(jd, 0.0)
    zeta, z, theta = (a * ARCSEC for a in vt.precession_angles(t))
    assert abs(zeta - p06[10]) <= 1e-10
    assert abs(z - p06[9]) <= 1e-10
    assert abs(theta - p06[11]) <= 1e-10
    assert abs(np.radians(vt.mean_obliquity_deg(t)) - erfa.obl06(jd, 0.0)) <= 1e-10


def instant_of_unix(seconds):
    return vt.instant_from_utc(round(seconds * 1e6))


def separation_arcsec(a, b):
    a, b = np.asarray(a), np.asarray(b)
    cos = np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b))
    return np.degrees(np.arccos(min(1.0, cos))) * 3600


@pytest.mark.parametrize("unix", [946728000.0, 1561939200.0, 2219788800.0])
def test_sun_direction_and_distance_match_de421(unix):
    planets = scenes.LOAD("de421.bsp")
    ts = scenes.LOAD.timescale()
    apparent = planets["earth"].at(scenes.unix_time(ts, unix)).observe(planets["sun"]).apparent()
    expected = apparent.position.m
    ours = vt.sun_j2000(instant_of_unix(unix))
    assert separation_arcsec(ours, expected) < 10.0
    assert abs(np.linalg.norm(ours) / np.linalg.norm(expected) - 1) < 2e-5


def disc_integral(satellite, sun, points=10_000):
    """Visible share of the solar disc: rays from the satellite to points spread evenly over
    the disc, against a 6378137 m sphere."""
    satellite, sun = np.asarray(satellite), np.asarray(sun)
    w = sun - satellite
    distance = np.linalg.norm(w)
    axis = w / distance
    radius = np.arcsin(695700000.0 / distance)
    u = np.cross(axis, [0.0, 0.0, 1.0])
    u /= np.linalg.norm(u)
    v = np.cross(axis, u)
    k = np.arange(points) + 0.5
    rho = radius * np.sqrt(k / points)
    phi = k * np.pi * (3 - np.sqrt(5))
    directions = (axis[None] * np.cos(rho)[:, None]
                  + np.sin(rho)[:, None] * (np.cos(phi)[:, None] * u + np.sin(phi)[:, None] * v))
    b = directions @ satellite
    c = satellite @ satellite - 6378137.0 ** 2
    blocked = (b * b - c > 0) & (-b - np.sqrt(np.maximum(b * b - c, 0)) > 0)
    return 1.0 - blocked.mean()


def test_sunlight_fraction_across_the_shadow_edge_matches_a_disc_integral():
    planets = scenes.LOAD("de421.bsp")
    ts = scenes.LOAD.timescale()
    sun = planets["earth"].at(scenes.unix_time(ts, 2219788800.0)).observe(planets["sun"]).position.m
    anti = -sun / np.linalg.norm(sun)
    side = np.cross(anti, [0.0, 0.0, 1.0])
    side /= np.linalg.norm(side)
    r = 6_778_000.0
    edge = np.arcsin(6378137.0 / r)
    seen = []
    for angle in edge + np.linspace(-0.03, 0.03, 61):
        satellite = r * (np.cos(angle) * anti + np.sin(angle) * side)
        ours = vt.sunlight_fraction(tuple(satellite), tuple(sun))
        assert ours == pytest.approx(disc_integral(satellite, sun), abs=0.01)
        seen.append(ours)
    assert seen[0] == 0.0 and seen[-1] == 1.0
    assert any(0.05 < f < 0.95 for f in seen)
    assert vt.sunlight_fraction(tuple(sun), tuple(sun)) == 1.0


def compare_with_skyfield(lines, unix_times, ts, topos, observer_itrf):
    satellite = scenes.skyfield_satellite(lines, ts)
    utc_us = [round(u * 1e6) for u in unix_times]
    instants = np.array([vt.instant_from_utc(u) for u in utc_us], dtype=np.int64)
    positions, _, errors = vt.sgp4_propagate_tles([lines], instants)[0]
    positions = np.frombuffer(positions).reshape(-1, 3)
    assert not np.frombuffer(errors, np.int32).any()
    t = scenes.unix_time(ts, np.array(utc_us) / 1e6)
    topocentric = (satellite - topos).at(t)
    altitude = topocentric.altaz()[0].degrees
    ra, dec, distance = topocentric.radec()
    sunlit = satellite.at(t).is_sunlit(scenes.LOAD("de421.bsp"))
    for k, (instant, position) in enumerate(zip(instants, positions)):
        time_unix, ours_ra, ours_dec, elevation, range_km, sunlight = vt.observe_position(
            tuple(position), int(instant), observer_itrf)
        assert time_unix == utc_us[k] / 1e6
        assert abs(elevation - altitude[k]) <= 1e-4
        assert abs(range_km * 1000 - distance.m[k]) <= 1.0
        assert 0.0 <= ours_ra < 360.0
        cos_sep = (np.sin(np.radians(ours_dec)) * np.sin(dec.radians[k]) + np.cos(np.radians(ours_dec))
                   * np.cos(dec.radians[k]) * np.cos(np.radians(ours_ra) - ra.radians[k]))
        assert np.degrees(np.arccos(min(1.0, cos_sep))) * 3600 <= 5.0
        if sunlight in (0.0, 1.0):
            assert bool(sunlight) == bool(sunlit[k])


def test_topocentric_positions_in_2040_match_skyfield_without_earth_orientation():
    lines = scenes.iss_like_lines()
    t0 = scenes.rising_time_at_elevation(lines)
    times = t0 + np.arange(-300.0, 300.0, 7.0)
    observer = tuple(scenes.TOPOS.itrs_xyz.m)
    compare_with_skyfield(lines, times, scenes.TS_2040, scenes.TOPOS, observer)


def test_topocentric_positions_in_2019_use_our_earth_orientation_like_finals2000a():
    ts = scenes.LOAD.timescale(builtin=False)
    with scenes.LOAD.open("finals2000A.all") as f:
        iers.install_polar_motion_table(ts, iers.parse_x_y_dut1_from_finals_all(f))
    lines = scenes.iss_like_lines(epoch_days_since_1949=25200.5)  # 2018-12-29
    topos = wgs84.latlon(-33.9, 151.2, 40.0)
    t0 = scenes.rising_time_at_elevation(lines, 45.0, ts, topos)
    compare_with_skyfield(lines, t0 + np.arange(-200.0, 200.0, 11.0), ts, topos, tuple(topos.itrs_xyz.m))


def test_sunlight_along_an_orbit_matches_is_sunlit_and_the_disc_integral():
    lines = scenes.iss_like_lines()
    satellite = scenes.skyfield_satellite(lines)
    planets = scenes.LOAD("de421.bsp")
    start = scenes.sat_epoch_unix(lines)
    utc_us = [round((start + s) * 1e6) for s in np.arange(0.0, 6000.0, 1.0)]
    instants = np.array([vt.instant_from_utc(u) for u in utc_us], dtype=np.int64)
    positions, _, _ = vt.sgp4_propagate_tles([lines], instants)[0]
    positions = np.frombuffer(positions).reshape(-1, 3)
    t = scenes.unix_time(scenes.TS_2040, np.array(utc_us) / 1e6)
    sunlit = satellite.at(t).is_sunlit(planets)
    geocentric = satellite.at(t).position.m.T
    sun = planets["earth"].at(t).observe(planets["sun"]).position.m.T
    observer = tuple(scenes.TOPOS.itrs_xyz.m)
    fractions = [vt.observe_position(tuple(p), int(i), observer)[5] for p, i in zip(positions, instants)]
    penumbra = 0
    for k, fraction in enumerate(fractions):
        if 0.0 < fraction < 1.0:
            penumbra += 1
            assert fraction == pytest.approx(disc_integral(geocentric[k], sun[k]), abs=0.01)
        elif not (0.0 < disc_integral(geocentric[k], sun[k], 2000) < 1.0):
            assert bool(fraction) == bool(sunlit[k])
    assert penumbra >= 4 and 0.0 in fractions and 1.0 in fractions
