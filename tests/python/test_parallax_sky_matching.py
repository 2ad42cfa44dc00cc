"""Sky matching of detected stars to the Gaia and Hipparcos rows of the field, against a
brute-force matcher written from the matching rules."""
import math

import numpy as np
import pytest

import vantu
import vantu_testing as vt

SCALE = 2.0


@pytest.fixture(scope="module")
def wcs():
    return vantu.Wcs.from_center_scale_rotation((83.8, -5.4), (320.0, 240.0), SCALE)


def haversine_arcsec(ra, dec, ra0, dec0):
    d, d0 = math.radians(dec), math.radians(dec0)
    a = math.sin((d - d0) / 2.0)
    b = math.sin((math.radians(ra) - math.radians(ra0)) / 2.0)
    return math.degrees(2.0 * math.asin(math.sqrt(a * a + math.cos(d0) * math.cos(d) * b * b))) * 3600.0


def usable(plx, err):
    return plx is not None and err is not None and plx > 0 and plx >= 5 * err


def brute_force_match(stars, gaia, hipparcos, wcs, scale):
    gaia_at = [wcs.world_to_pixel(ra, dec) for ra, dec, *_ in gaia]
    hip_at = [wcs.world_to_pixel(ra, dec) for ra, dec, *_ in hipparcos]
    floor = max(2.0, 2.0 / scale)
    claimed = set()
    distances, matches = [], 0
    for x, y, area in stars:
        big_r = math.sqrt(area / math.pi)
        r = 0.25 * big_r + floor
        large = big_r >= 4.0
        candidates = []
        for i, at in enumerate(gaia_at):
            if at is None or i in claimed or not all(map(math.isfinite, at)):
                continue
            d = math.sqrt((at[0] - x) ** 2 + (at[1] - y) ** 2)
            if d <= r:
                candidates.append((math.floor(at[1] / 16), math.floor(at[0] / 16), i, d))
        candidates.sort()
        choice, best = None, None
        for *_, i, d in candidates:
            key = float(np.float32(gaia[i][2])) if large else d
            if choice is None or key < best:
                choice, best = i, key
        nearest = None
        if large:
            best_d = None
            for j, at in enumerate(hip_at):
                if at is None:
                    continue
                d = math.sqrt((at[0] - x) ** 2 + (at[1] - y) ** 2)
                if d <= r and (nearest is None or d < best_d):
                    nearest, best_d = j, d

        def hipparcos_route():
            if nearest is None or not usable(*hipparcos[nearest][2:4]):
                return None
            return 1000.0 / hipparcos[nearest][2]

        if large and choice is not None and nearest is not None and hipparcos[nearest][4] is not None:
            if not (np.float32(hipparcos[nearest][4]) + np.float32(3) >= np.float32(gaia[choice][2])):
                choice = None
        distance = None
        if choice is not None:
            claimed.add(choice)
            matches += 1
            ra, dec, g, plx, err, r_med = gaia[choice]
            if r_med is not None:
                distance = r_med
            elif usable(plx, err):
                distance = 1000.0 / plx
            else:
                for hra, hdec, hplx, herr, _ in hipparcos:
                    if usable(hplx, herr) and haversine_arcsec(hra, hdec, ra, dec) < 5.0:
                        distance = 1000.0 / hplx
                        break
                else:
                    distance = hipparcos_route() if large else None
        elif large:
            distance = hipparcos_route()
        distances.append(distance)
    return distances, matches


def sky_of(wcs, x, y):
    return wcs.pixel_to_world(x, y)


@pytest.fixture(scope="module")
def field(wcs):
    rng = np.random.default_rng(5)
    stars = [(float(x), float(y), int(a)) for x, y, a in
             zip(rng.uniform(0, 640, 200), rng.uniform(0, 480, 200), rng.choice([1, 9, 30, 50, 51, 80, 200], 200))]
    gaia = []
    for k, (x, y, _) in enumerate(stars[:170]):
        for _ in range(rng.integers(0, 3)):
            ra, dec = sky_of(wcs, x + rng.normal(0, 2.5), y + rng.normal(0, 2.5))
            plx = float(rng.uniform(-1, 10))
            gaia.append((ra, dec, float(np.float32(rng.uniform(5, 17))), plx if k % 3 else None,
                         float(rng.uniform(0.1, 2.5)), float(rng.uniform(100, 3000)) if k % 4 == 0 else None))
    # Two rows at one place: the first in scan order wins the tie.
    ra, dec = sky_of(wcs, *stars[0][:2])
    gaia += [(ra, dec, 9.0, None, None, 111.0), (ra, dec, 9.0, None, None, 222.0)]
    hipparcos = []
    for x, y, area in stars[::7]:
        ra, dec = sky_of(wcs, x + rng.normal(0, 1.0), y + rng.normal(0, 1.0))
        plx = float(rng.uniform(1, 20))
        hipparcos.append((ra, dec, plx, float(rng.uniform(0, plx / 4)), float(rng.uniform(0, 8))
                          if rng.random() < 0.8 else None))
    # A Hipparcos star 5 arcseconds north of a Gaia row without a distance of its own.
    g_ra, g_dec = gaia[3][:2]
    hipparcos.append((g_ra, g_dec + 4.99 / 3600.0, 8.0, 1.0, 3.0))
    return stars, gaia, hipparcos


@pytest.mark.parametrize("scale", [SCALE, 0.5, 0.3])
def test_matching_equals_brute_force(wcs, field, scale):
    stars, gaia, hipparcos = field
    got = vt.match_sky_positions(stars, gaia, hipparcos, wcs, scale)
    expected = brute_force_match(stars, gaia, hipparcos, wcs, scale)
    assert got == expected
    assert expected[1] > 50 and sum(d is not None for d in expected[0]) > 25


def test_matching_without_rows_and_with_hipparcos_only(wcs, field):
    stars, _, hipparcos = field
    distances, matches = vt.match_sky_positions(stars, [], [], wcs, SCALE)
    assert matches == 0 and distances == [None] * len(stars)
    distances, matches = vt.match_sky_positions(stars, [], hipparcos, wcs, SCALE)
    assert matches == 0
    assert all(d is None for d, (_, _, area) in zip(distances, stars) if area <= 50)
    assert distances == brute_force_match(stars, [], hipparcos, wcs, SCALE)[0]


@pytest.mark.parametrize("area, offset, matched", [(50, 2.99, True), (50, 3.004, False),
                                                   (51, 3.004, True), (1, 2.2, False)])
def test_search_radius_edges(wcs, area, offset, matched):
    # Radius 0.25 * sqrt(area / pi) + 2 at 2 arcsec a pixel: area 50 reaches 2.998, 51 reaches 3.008.
    ra, dec = sky_of(wcs, 100.0 + offset, 100.0)
    at = wcs.world_to_pixel(ra, dec)
    reach = 0.25 * math.sqrt(area / math.pi) + 2.0
    distances, matches = vt.match_sky_positions([(100.0, 100.0, area)], [(ra, dec, 12.0, None, None, 400.0)], [], wcs,
                                                SCALE)
    assert (matches == 1) == matched == (abs(at[0] - 100.0) <= reach)
    assert distances == [400.0 if matched else None]


def test_gaia_row_on_the_far_side_never_matches(wcs):
    ra, dec = 83.8 + 180.0, 5.4
    assert vt.match_sky_positions([(320.0, 240.0, 9)], [(ra, dec, 1.0, None, None, 5.0)], [], wcs, SCALE) == ([None], 0)


def test_faint_gaia_under_a_bright_hipparcos_star_gives_way(wcs):
    ra, dec = sky_of(wcs, 200.0, 200.0)
    gaia = [(ra, dec, 12.0, None, None, 900.0)]
    hip = [(ra, dec, 10.0, 1.0, 8.0)]
    assert vt.match_sky_positions([(200.0, 200.0, 80)], gaia, hip, wcs, SCALE) == ([100.0], 0)
    assert vt.match_sky_positions([(200.0, 200.0, 80)], gaia, [(ra, dec, 10.0, 1.0, 9.0)], wcs, SCALE) == ([900.0], 1)
    # A small star takes the Gaia row whatever Hipparcos says.
    assert vt.match_sky_positions([(200.0, 200.0, 9)], gaia, hip, wcs, SCALE) == ([900.0], 1)
